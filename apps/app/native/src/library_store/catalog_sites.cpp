/*
 * Picks the catalogue base addresses: the fixed constants, or, in an automation build, a non-empty
 * environment value that replaces each one.
 */
#include "library_store/catalog_sites.hpp"

#include <cstdlib>

namespace keyloft::library {

namespace {
constexpr const char* kArchiveBase = "https://archive.org";
constexpr const char* kBitmidiBase = "https://bitmidi.com";

#ifdef KEYLOFT_AUTOMATION
std::string override_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both fall back, so an empty value never blanks a base.
  return value != nullptr && *value != '\0' ? value : fallback;
}
#endif
}  // namespace

CatalogSites catalog_sites() {
#ifdef KEYLOFT_AUTOMATION
  return {override_or("KEYLOFT_TEST_ARCHIVE_BASE", kArchiveBase),
          override_or("KEYLOFT_TEST_BITMIDI_BASE", kBitmidiBase)};
#else
  return {kArchiveBase, kBitmidiBase};
#endif
}

}  // namespace keyloft::library
