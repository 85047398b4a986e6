// Internet Archive search against a loopback fake of the service.

#include <gtest/gtest.h>

#include "archive/search.hpp"
#include "http/tests/loopback_server.hpp"
#include "test-support/await_sync.hpp"

namespace keyloft::archive {
namespace {

using namespace std::chrono_literals;
using http::testing::LoopbackServer;

// Each target is compared as one string: kPath, the encoded parenthesized query, kTail with the
// three fields, then rows, page and output.
const std::string kPath = "/advancedsearch.php?q=";
const std::string kTail = "+AND+format%3A%28MIDI%29&fl%5B%5D=identifier&fl%5B%5D=title&fl%5B%5D=creator";

class ArchiveSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Queries with no full-target route, such as "piano sonata" and "x", get the path-only route's
    // body.
    nlohmann::json routes = {
        {"/advancedsearch.php",
         {{"body",
           R"({"responseHeader": {}, "response": {"numFound": 2, "docs": [{"title": "B", "identifier": "b"}, {"identifier": "c"}]}})"}}},
        {kPath + "%28top%29" + kTail + "&rows=50&page=1&output=json", {{"body", R"({"docs": [1], "numFound": 12.0})"}}},
        {kPath + "%28negative%29" + kTail + "&rows=50&page=1&output=json",
         {{"body", R"({"response": {"docs": {}, "numFound": -1}})"}}},
        {kPath + "%28html%29" + kTail + "&rows=50&page=1&output=json", {{"body", "<!doctype html><p>hi"}}},
        {kPath + "%28down%29" + kTail + "&rows=50&page=1&output=json", {{"status", 503}, {"body", "{}"}}},
    };
    // One server serves the whole suite, and its request log keeps growing, so each check reads
    // only the newest request.
    server_ = new LoopbackServer(nlohmann::json({{"routes", routes}}).dump());
  }
  static void TearDownTestSuite() { delete server_; }

  // An empty base is replaced by the fake server's address. The coroutine is then run to
  // completion before returning.
  static Result<SearchResponse> find(std::string q, std::optional<std::uint32_t> page = std::nullopt,
                                     std::optional<std::uint32_t> rows = std::nullopt, std::string base = "",
                                     std::chrono::milliseconds timeout = kTimeout) {
    if (base.empty()) base = server_->base();
    return keyloft::testing::await_sync([&] { return search(http::default_client(), base, q, page, rows, timeout); });
  }
  static std::string last_target() { return server_->requests().back().target; }

  static LoopbackServer* server_;
};
LoopbackServer* ArchiveSearch::server_ = nullptr;

TEST_F(ArchiveSearch, SendsTheQueryAsTheServiceExpectsIt) {
  auto found = find("  piano sonata ");
  ASSERT_TRUE(found) << found.error();
  // The query is trimmed, and the space inside it is form-encoded as "+".
  EXPECT_EQ(last_target(), kPath + "%28piano+sonata%29" + kTail + "&rows=50&page=1&output=json");
  EXPECT_EQ(server_->requests().back().headers.value("user-agent", ""),
            "keyloft/0.1 (desktop; Internet Archive MIDI search)");
  EXPECT_EQ(to_json(*found).dump(),
            R"({"docs":[{"title":"B","identifier":"b"},{"identifier":"c"}],"numFound":2,"page":0,"rows":50})");

  // Each row holds the page asked, the rows asked, the expected rows/page text and the effective
  // rows. For example, page 2 is sent as 3, rows 0 as 1, rows 500 as 50, and page 4294967295 as
  // 4294967296.
  const std::vector<std::tuple<std::optional<std::uint32_t>, std::optional<std::uint32_t>, std::string, std::uint32_t>>
      paging = {{2, std::nullopt, "&rows=50&page=3", 50},
                {std::nullopt, 0, "&rows=1&page=1", 1},
                {0, 500, "&rows=50&page=1", 50},
                {4294967295u, 7, "&rows=7&page=4294967296", 7}};
  for (const auto& [page, rows, sent, effective] : paging) {
    auto got = find("x", page, rows);
    ASSERT_TRUE(got);
    EXPECT_EQ(last_target(), kPath + "%28x%29" + kTail + sent + "&output=json");
    EXPECT_EQ(got->page, page.value_or(0));
    EXPECT_EQ(got->rows, effective);
  }
  ASSERT_TRUE(find(R"(the "best" song/ä)"));
  // Each quote became a space, giving "++". The slash is encoded as %2F and ä as its UTF-8 bytes
  // %C3%A4.
  EXPECT_EQ(last_target(), kPath + "%28the++best++song%2F%C3%A4%29" + kTail + "&rows=50&page=1&output=json");
}

TEST_F(ArchiveSearch, ReadsWhatItCanOfOddAnswers) {
  auto top = find("top");
  ASSERT_TRUE(top);
  // With no "response" member, docs come from the top level. 12.0 is not an unsigned integer, so
  // no count is read.
  EXPECT_EQ(top->docs.dump(), "[1]");
  EXPECT_FALSE(top->num_found);
  auto negative = find("negative");
  ASSERT_TRUE(negative);
  // Here docs is an object, so the empty array remains; -1 also leaves the count empty.
  EXPECT_EQ(negative->docs.dump(), "[]");
  EXPECT_FALSE(negative->num_found);
}

TEST_F(ArchiveSearch, Failures) {
  const auto before = server_->requests().size();
  EXPECT_EQ(find(" \t ").error(), "Enter a search query");
  // The request count is unchanged, which shows the blank query was never sent.
  EXPECT_EQ(server_->requests().size(), before);
  EXPECT_EQ(find("html").error(), "Internet Archive returned invalid JSON");
  EXPECT_EQ(find("down").error(), "Internet Archive HTTP 503 Service Unavailable");
  http::testing::SilentPort silent;
  // A port that gives no answer within 300 ms produces the timeout text.
  EXPECT_EQ(find("x", {}, {}, "http://127.0.0.1:" + std::to_string(silent.port()), 300ms).error(),
            "Internet Archive request timed out");
  EXPECT_EQ(find("x", {}, {}, "http://127.0.0.1:" + std::to_string(http::testing::closed_port())).error(),
            "Network unavailable — cannot reach Internet Archive");
  // A base with two ports gives the general network error; only its prefix is compared.
  EXPECT_EQ(find("x", {}, {}, "http://127.0.0.1:1:1").error().rfind("Internet Archive network error: ", 0), 0u);
}

}  // namespace
}  // namespace keyloft::archive
