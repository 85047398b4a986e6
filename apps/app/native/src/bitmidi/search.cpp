// asio allocates coroutine frames with its own operator new/delete pair;
// GCC 12 cannot see that and warns at the end of some coroutines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "bitmidi/search.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "lib/text.hpp"
#include "library_store/catalog_sites.hpp"
#include "shell/page_json.hpp"

namespace keyloft::bitmidi {

namespace {

// Only an unsigned integer counts; a missing key, a non-object document, 1.5 or -2 give no value.
std::optional<std::uint64_t> count(const nlohmann::ordered_json& d, const char* key) {
  if (!d.is_object()) return std::nullopt;
  auto it = d.find(key);
  if (it == d.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

asio::awaitable<Result<SearchResponse>> search(http::Client& client, std::string base, std::string q_in,
                                               std::optional<std::uint32_t> page_in,
                                               std::optional<std::uint32_t> page_size_in,
                                               std::chrono::milliseconds timeout) {
  // A query that is blank after trimming fails before any request.
  const std::string q(trim(q_in));
  if (q.empty()) co_return Err{"Enter a search query"};
  const std::uint32_t page = page_in.value_or(0);
  // The page size defaults to 50 and is clamped to 1..50, so 0 becomes 1 and 51 becomes 50; the
  // page is not limited.
  const std::uint32_t page_size = std::clamp<std::uint32_t>(page_size_in.value_or(50), 1, 50);
  const std::string page_text = std::to_string(page), size_text = std::to_string(page_size);
  const std::array<std::pair<std::string_view, std::string_view>, 3> pairs = {
      {{"q", q}, {"page", page_text}, {"pageSize", size_text}}};
  http::Request request{base + "/api/midi/search?" + http::form_urlencode(pairs), std::string(kUserAgent), timeout,
                        nullptr, kMaxAnswerBytes};
  // get_whole turns transport failures into the "BitMidi" texts and leaves the status to this
  // code.
  auto answer = co_await http::get_whole(client, std::move(request), "BitMidi");
  if (!answer) co_return Err{answer.error()};
  // A failing status whose body holds the maintenance text or a lowercase doctype counts as the
  // site being unavailable; any other becomes e.g. "BitMidi HTTP 503 Service Unavailable". The
  // doctype match is case-sensitive.
  if (answer->status < 200 || answer->status > 299) {
    if (answer->body.find("Site is updating") != std::string::npos ||
        answer->body.find("<!doctype html>") != std::string::npos)
      co_return Err{"BitMidi is temporarily unavailable"};
    co_return Err{"BitMidi HTTP " + http::status_text(answer->status)};
  }
  auto read = shell::read_page_ordered_json(answer->body);
  if (!read) co_return Err{shell::invalid_json_text("BitMidi returned invalid JSON", read.fault)};
  const nlohmann::ordered_json& document = read.value;
  // An "error" key wins over any "result"; its message is used whenever it is a string, even an
  // empty one.
  if (document.is_object() && document.contains("error")) {
    const auto& error = document["error"];
    if (error.is_object() && error.contains("message") && error["message"].is_string())
      co_return Err{error["message"].get<std::string>()};
    co_return Err{"BitMidi API error"};
  }
  // Hits and counts are read from "result" when present and otherwise from the document itself.
  const nlohmann::ordered_json& d = document.is_object() && document.contains("result") ? document["result"] : document;
  SearchResponse response;
  response.page = page;
  response.page_size = page_size;
  if (d.is_object()) {
    // A missing or non-array "results" leaves the empty array.
    if (auto it = d.find("results"); it != d.end() && it->is_array()) response.results = *it;
  }
  response.total = count(d, "total");
  response.page_total = count(d, "pageTotal");
  co_return response;
}

nlohmann::ordered_json to_json(const SearchResponse& response) {
  // Absent counts become JSON null.
  auto number = [](const std::optional<std::uint64_t>& n) {
    return n ? nlohmann::ordered_json(*n) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["results"] = response.results;
  j["total"] = number(response.total);
  j["page"] = response.page;
  j["pageSize"] = response.page_size;
  j["pageTotal"] = number(response.page_total);
  return j;
}

namespace commands {

asio::awaitable<shell::Answer> bitmidi_search(const CommandArgs& args, shell::AppHandle&) {
  auto q = args.text("q");
  auto page = args.u32_or_null("page");
  auto page_size = args.u32_or_null("pageSize");
  // The base address comes from the catalog site settings, and the default time-out applies.
  std::string base = library::catalog_sites().bitmidi_base;
  auto found = co_await search(http::default_client(), std::move(base), std::move(q), page, page_size);
  co_return found ? shell::Answer::success(to_json(*found)) : shell::Answer::failure(found.error());
}

}  // namespace commands

}  // namespace keyloft::bitmidi
