// asio allocates coroutine frames with its own operator new/delete pair;
// GCC 12 cannot see that and warns at the end of some coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "library_store/catalog_sites.hpp"

#include <cstdlib>

namespace keyloft::library {

namespace {
constexpr const char* kArchiveBase = "https://archive.org";
constexpr const char* kBitmidiBase = "https://bitmidi.com";

#ifdef KEYLOFT_AUTOMATION
std::string override_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}
#endif
}  // namespace

CatalogSites catalog_sites() {
#ifdef KEYLOFT_AUTOMATION
  return {override_or("KEYLOFT_TEST_ARCHIVE_BASE", kArchiveBase), override_or("KEYLOFT_TEST_BITMIDI_BASE", kBitmidiBase)};
#else
  return {kArchiveBase, kBitmidiBase};
#endif
}

}  // namespace keyloft::library

namespace keyloft::library {

asio::awaitable<Result<CatalogAnswer>> catalog_get(http::Client& client, http::Request request, std::string service) {
  auto got = co_await http::fetch_all(client, std::move(request));
  if (!got) co_return Err{"HTTP client error: " + got.error()};
  const http::Outcome& outcome = got->outcome;
  if (!outcome.head) {
    switch (outcome.failure->kind) {
      case http::FailureKind::TimedOut: co_return Err{service + " request timed out"};
      case http::FailureKind::Connect: co_return Err{"Network unavailable — cannot reach " + service};
      case http::FailureKind::Other: co_return Err{service + " network error: " + outcome.failure->text};
    }
  }
  if (outcome.failure) co_return Err{service + " read error: " + outcome.failure->text};
  CatalogAnswer answer{outcome.head->status, std::move(got->body)};
  co_return answer;
}

}  // namespace keyloft::library
