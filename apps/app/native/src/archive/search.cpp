// asio allocates coroutine frames with its own operator new/delete pair;
// GCC 12 cannot see that and warns at the end of some coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "archive/search.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "lib/text.hpp"
#include "library_store/catalog_sites.hpp"
#include "shell/page_json.hpp"

namespace keyloft::archive {

asio::awaitable<Result<SearchResponse>> search(http::Client& client, std::string base, std::string q_in,
                                               std::optional<std::uint32_t> page_in,
                                               std::optional<std::uint32_t> rows_in,
                                               std::chrono::milliseconds timeout) {
  std::string q(trim(q_in));
  // Whitespace-only input is refused here, before any request is built, so nothing reaches the
  // service.
  if (q.empty()) co_return Err{"Enter a search query"};
  const std::uint32_t page = page_in.value_or(0);
  // Missing rows default to 50, and the value is kept within 1..50: 0 becomes 1 and 500 becomes
  // 50.
  const std::uint32_t rows = std::clamp<std::uint32_t>(rows_in.value_or(50), 1, 50);
  // Each double quote becomes a space, so `the "best" song` is sent as `the  best  song`.
  std::replace(q.begin(), q.end(), '"', ' ');
  // The user's text is wrapped in parentheses so the MIDI format condition applies to all of it.
  const std::string query = "(" + q + ") AND format:(MIDI)";
  // The caller counts pages from 0 and the service from 1. Widening to 64 bits before adding one
  // sends page 4294967295 as 4294967296 instead of wrapping to 0.
  const std::string rows_text = std::to_string(rows), page_text = std::to_string(std::uint64_t{page} + 1);
  const std::array<std::pair<std::string_view, std::string_view>, 7> pairs = {{{"q", query},
                                                                               {"fl[]", "identifier"},
                                                                               {"fl[]", "title"},
                                                                               {"fl[]", "creator"},
                                                                               {"rows", rows_text},
                                                                               {"page", page_text},
                                                                               {"output", "json"}}};
  http::Request request{base + "/advancedsearch.php?" + http::form_urlencode(pairs), std::string(kUserAgent), timeout,
                        nullptr, kMaxAnswerBytes};
  auto answer = co_await http::get_whole(client, std::move(request), "Internet Archive");
  if (!answer) co_return Err{answer.error()};
  // Only 2xx answers are read; a 503 yields "Internet Archive HTTP 503 Service Unavailable".
  if (answer->status < 200 || answer->status > 299)
    co_return Err{"Internet Archive HTTP " + http::status_text(answer->status)};
  auto read = shell::read_page_ordered_json(answer->body);
  if (!read) co_return Err{shell::invalid_json_text("Internet Archive returned invalid JSON", read.fault)};
  const nlohmann::ordered_json& document = read.value;
  // When a "response" member exists, docs and numFound are read inside it; otherwise they are read
  // from the top level.
  const nlohmann::ordered_json& r =
      document.is_object() && document.contains("response") ? document["response"] : document;
  SearchResponse response;
  response.page = page;
  response.rows = rows;
  // A missing or mistyped field keeps its default. docs stays an empty array unless it is an
  // array, and numFound stays empty unless it is an unsigned integer, so 12.0 or -1 give no count.
  if (r.is_object()) {
    if (auto it = r.find("docs"); it != r.end() && it->is_array()) response.docs = *it;
    if (auto it = r.find("numFound"); it != r.end() && it->is_number_unsigned())
      response.num_found = it->get<std::uint64_t>();
  }
  co_return response;
}

nlohmann::ordered_json to_json(const SearchResponse& response) {
  nlohmann::ordered_json j;
  j["docs"] = response.docs;
  // An unknown count is sent as JSON null rather than left out.
  j["numFound"] = response.num_found ? nlohmann::ordered_json(*response.num_found) : nlohmann::ordered_json(nullptr);
  j["page"] = response.page;
  j["rows"] = response.rows;
  return j;
}

namespace commands {

asio::awaitable<shell::Answer> archive_search(const CommandArgs& args, shell::AppHandle&) {
  auto q = args.text("q");
  auto page = args.u32_or_null("page");
  auto rows = args.u32_or_null("rows");
  std::string base = library::catalog_sites().archive_base;
  // The search runs with the default timeout, kTimeout.
  auto found = co_await search(http::default_client(), std::move(base), std::move(q), page, rows);
  co_return found ? shell::Answer::success(to_json(*found)) : shell::Answer::failure(found.error());
}

}  // namespace commands

}  // namespace keyloft::archive
