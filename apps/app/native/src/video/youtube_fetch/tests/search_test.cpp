// youtube_search against the fake yt-dlp.
#include "video/youtube_fetch/search.hpp"

#include <gtest/gtest.h>

#include "lib/text.hpp"
#include "tool_box.hpp"

using keyloft::testing::ToolBox;
using namespace keyloft::youtube_fetch;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// Each case reads the last argument list the fake recorded: the limit defaults to 8 and is clamped
// to 1..10 (25 becomes 10, 0 becomes 1), and in the term the query is trimmed, with each run of
// whitespace or control bytes turned into one space.
TEST(Search, LimitAndSearchTerm) {
  ToolBox box;
  box.install_all();
  struct Case {
    std::optional<std::uint32_t> limit;
    const char* query;
    const char* term;
  };
  // The dash-led query stays inside the one ytsearch argument instead of becoming separate
  // options.
  const Case cases[] = {
      {std::nullopt, "moonlight sonata", "ytsearch8:moonlight sonata"},
      {25, "x", "ytsearch10:x"},
      {0, "x", "ytsearch1:x"},
      {3, " two\t\nwords ", "ytsearch3:two words"},
      {std::nullopt,
       "a\x01"
       "b\xC2\x85"
       "c\x7F"
       "d",
       "ytsearch8:a b c d"},
      {std::nullopt, "-foo --exec=x", "ytsearch8:-foo --exec=x"},
  };
  for (const auto& c : cases) {
    auto answer = youtube_search(c.query, c.limit);
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The answer's query is only trimmed, unlike the term, so it is compared with the trimmed raw
    // input.
    EXPECT_EQ((*answer)["query"], std::string(keyloft::trim(c.query)));
    auto args = box.calls().back();
    EXPECT_EQ(args.back(), c.term);
    // The term is the last argument and the four fixed flags sit just before it, which is what
    // end()-5 to end()-1 covers.
    const std::vector<std::string> tail(args.end() - 5, args.end() - 1);
    EXPECT_EQ(tail, (std::vector<std::string>{"--flat-playlist", "--dump-json", "--no-download", "--no-warnings"}));
  }
  // The answer keeps the query's inner tab and line feed.
  EXPECT_EQ((*youtube_search(" two\t\nwords ", 3))["query"], "two\t\nwords");
}

TEST(Search, EntriesBecomeHits) {
  ToolBox box;
  box.install_all();
  // The output mixes a non-JSON line, CRLF endings, a blank line, live and upcoming entries, a
  // blank id and a numeric title; only four entries survive, in output order.
  box.tell("search", "out",
           "WARNING: not json\r\n"
           "{\"id\":\" a1 \",\"title\":\" First \",\"duration\":213,\"channel\":\" Chan \"}\r\n"
           "\n"
           "{\"id\":\"live1\",\"title\":\"Live\",\"is_live\":true}\n"
           "{\"id\":\"up1\",\"title\":\"Soon\",\"live_status\":\"IS_UPCOMING\"}\n"
           "{\"id\":\"b2\",\"title\":\"Second\",\"duration\":-1,\"channel\":\"  \",\"uploader\":\"Up\"}\n"
           "{\"id\":\"c3\",\"title\":\"Third\",\"duration\":61.5,\"uploader\":\" Up3 \"}\n"
           "{\"id\":\"  \",\"title\":\"No id\"}\n"
           "{\"id\":\"d4\",\"title\":7}\n"
           "{\"id\":\"e5\",\"title\":\"Fifth\",\"live_status\":\"was_live\",\"channel\":null,\"uploader\":\"\"}");
  auto answer = youtube_search("q", std::nullopt);
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Comparing dumps of ordered JSON checks the key order and the number forms too, such as 61.5
  // staying fractional.
  EXPECT_EQ((*answer)["results"].dump(), json::parse(R"([
              {"videoId":"a1","title":"First","durationSec":213,"channel":"Chan"},
              {"videoId":"b2","title":"Second","durationSec":null,"channel":null},
              {"videoId":"c3","title":"Third","durationSec":61.5,"channel":"Up3"},
              {"videoId":"e5","title":"Fifth","durationSec":null,"channel":null}])")
                                             .dump());

  // Output with no JSON line is a success with an empty list, not an error.
  box.tell("search", "out", "WARNING: only warnings\n");
  EXPECT_EQ((*youtube_search("q", std::nullopt))["results"], json::array());
}

TEST(Search, Failures) {
  ToolBox box;
  // Tools are looked up before the query is read.
  EXPECT_EQ(youtube_search("  ", std::nullopt).error(), "youtube:tools");
  box.install_all();
  // A blank or control-only query fails before yt-dlp is run, as the empty call log shows.
  EXPECT_EQ(youtube_search(" \t ", std::nullopt).error(), "youtube:failed");
  EXPECT_EQ(youtube_search("\x01\x02", std::nullopt).error(), "youtube:failed");
  EXPECT_TRUE(box.calls().empty());

  box.tell("search", "err", "ERROR: Read timed out.\n");
  box.tell("search", "code", "1");
  ::testing::internal::CaptureStderr();
  // The stderr text is classified first, and the failure line with stage and exit code goes to
  // stderr.
  EXPECT_EQ(youtube_search("q", std::nullopt).error(), "youtube:network");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "youtube yt-dlp fail (search) code=1: ERROR: Read timed out.\n");

  box.tell("search", "err", "");
  box.tell("search", "out", "Private video\n");  // standard output is classified second
  ::testing::internal::CaptureStderr();
  // With stderr empty, "Private video" on stdout selects the private reason.
  EXPECT_EQ(youtube_search("q", std::nullopt).error(), "youtube:private");
  ::testing::internal::GetCapturedStderr();

  // A yt-dlp that stops answering is ended.
  box.tell("search", "code", "0");
  box.tell("search", "act", "hang");
  ::testing::internal::CaptureStderr();
  auto started = std::chrono::steady_clock::now();
  // With a 300 ms limit the hanging fake is ended; the run reports code -1 and the reason network.
  EXPECT_EQ(youtube_search("q", std::nullopt, RunLimits{300ms}).error(), "youtube:network");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("(search) code=-1"), std::string::npos);

  // A directory in place of yt-dlp is not a regular file, so the tool counts as missing.
  std::filesystem::remove(box.bin() / "yt-dlp");
  std::filesystem::create_directory(box.bin() / "yt-dlp");
  EXPECT_EQ(youtube_search("q", std::nullopt).error(), "youtube:tools");
}
