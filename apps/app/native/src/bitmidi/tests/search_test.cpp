// BitMidi search against a loopback fake of the service.

#include <gtest/gtest.h>

#include "bitmidi/search.hpp"
#include "http/tests/loopback_server.hpp"
#include "test-support/await_sync.hpp"

namespace keyloft::bitmidi {
namespace {

using namespace std::chrono_literals;
using http::testing::LoopbackServer;

// The request target the fake expects, with the default paging unless rest is given.
std::string target(const std::string& q, const std::string& rest = "&page=0&pageSize=50") {
  return "/api/midi/search?q=" + q + rest;
}

class BitmidiSearch : public ::testing::Test {
 protected:
  // One loopback server serves the whole suite, with routes keyed by full target. Queries without
  // their own route, such as "x", get the bare path's body, which nests hits under "result".
  static void SetUpTestSuite() {
    nlohmann::json routes = {
        {"/api/midi/search",
         {{"body", R"({"result": {"results": [{"id": 7, "name": "x"}], "total": 120, "pageTotal": 3}})"}}},
        {target("flat"), {{"body", R"({"results": [], "total": 1.5, "pageTotal": -2})"}}},
        {target("message"), {{"body", R"({"error": {"message": "Query too short"}})"}}},
        {target("empty-message"), {{"body", R"({"error": {"message": ""}})"}}},
        {target("bare-error"), {{"body", R"({"error": true, "result": {"results": []}})"}}},
        {target("updating"), {{"status", 503}, {"body", "<h1>Site is updating</h1>"}}},
        {target("doctype"), {{"status", 502}, {"body", "<!doctype html><title>x</title>"}}},
        {target("down"), {{"status", 503}, {"body", R"({"error": "x"})"}}},
        {target("html"), {{"body", "<!DOCTYPE html>"}}},
    };
    server_ = new LoopbackServer(nlohmann::json({{"routes", routes}}).dump());
  }
  static void TearDownTestSuite() { delete server_; }

  // An empty base means the suite's server; the search coroutine is awaited synchronously.
  static Result<SearchResponse> find(std::string q, std::optional<std::uint32_t> page = std::nullopt,
                                     std::optional<std::uint32_t> size = std::nullopt, std::string base = "",
                                     std::chrono::milliseconds timeout = kTimeout) {
    if (base.empty()) base = server_->base();
    return keyloft::testing::await_sync([&] { return search(http::default_client(), base, q, page, size, timeout); });
  }
  static std::string last_target() { return server_->requests().back().target; }
  static LoopbackServer* server_;
};
LoopbackServer* BitmidiSearch::server_ = nullptr;

TEST_F(BitmidiSearch, SendsTheQueryUnchangedAndReadsTheResult) {
  // Surrounding blanks are trimmed, inner blanks become "+" and quotes "%22".
  auto found = find(R"( the "best" song )");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(last_target(), target("the+%22best%22+song"));
  EXPECT_EQ(server_->requests().back().headers.value("user-agent", ""),
            "keyloft/0.1 (desktop; BitMidi read-only search)");
  EXPECT_EQ(to_json(*found).dump(),
            R"({"results":[{"id":7,"name":"x"}],"total":120,"page":0,"pageSize":50,"pageTotal":3})");
  // Size 0 is raised to 1 and the requested page is kept.
  auto paged = find("x", 2, 0);
  ASSERT_TRUE(paged);
  EXPECT_EQ(last_target(), target("x", "&page=2&pageSize=1"));
  EXPECT_EQ(paged->page, 2u);
  EXPECT_EQ(paged->page_size, 1u);
  ASSERT_TRUE(find("x", {}, 51));
  EXPECT_EQ(last_target(), target("x", "&page=0&pageSize=50"));
  // Counts of 1.5 and -2 are not unsigned integers, so they are answered as null.
  auto flat = find("flat");
  ASSERT_TRUE(flat);
  EXPECT_EQ(to_json(*flat).dump(), R"({"results":[],"total":null,"page":0,"pageSize":50,"pageTotal":null})");
}

TEST_F(BitmidiSearch, Failures) {
  // "empty-message" yields an empty error text, and "down" has a failing status with a JSON body,
  // so it gets the status text. "html" has status 200, so its uppercase doctype reaches the JSON
  // parse.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  ", "Enter a search query"},
      {"message", "Query too short"},
      {"empty-message", ""},
      {"bare-error", "BitMidi API error"},
      {"updating", "BitMidi is temporarily unavailable"},
      {"doctype", "BitMidi is temporarily unavailable"},
      {"down", "BitMidi HTTP 503 Service Unavailable"},
      {"html", "BitMidi returned invalid JSON"},
  };
  for (const auto& [q, error] : cases) {
    auto got = find(q);
    ASSERT_FALSE(got) << q;
    EXPECT_EQ(got.error(), error) << q;
  }
  // A port that accepts but never answers runs into the 300 ms time-out.
  http::testing::SilentPort silent;
  EXPECT_EQ(find("x", {}, {}, "http://127.0.0.1:" + std::to_string(silent.port()), 300ms).error(),
            "BitMidi request timed out");
  // A closed port refuses the connection, which gives the network-unavailable text.
  EXPECT_EQ(find("x", {}, {}, "http://127.0.0.1:" + std::to_string(http::testing::closed_port())).error(),
            "Network unavailable — cannot reach BitMidi");
}

}  // namespace
}  // namespace keyloft::bitmidi
