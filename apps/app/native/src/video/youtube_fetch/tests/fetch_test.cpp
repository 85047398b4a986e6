// youtube_fetch_audio against the fake yt-dlp and Debian's real ffmpeg.
#include "video/youtube_fetch/fetch.hpp"

#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "process/process.hpp"
#include "tool_box.hpp"

namespace fs = std::filesystem;
using keyloft::testing::ToolBox;
using namespace keyloft::youtube_fetch;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using keyloft::Result;

namespace {

// Both yt-dlp calls receive this address, and the tests check it argument by argument.
constexpr const char* kUrl = "https://www.youtube.com/watch?v=abc";

// Locked because SameVideoFetchesTakeTurns sends from three threads at once.
struct Events {
  std::mutex mutex;
  std::vector<json> list;
  ProgressSink sink() {
    return [this](const json& payload) {
      std::lock_guard lock(mutex);
      list.push_back(payload);
    };
  }
  // "stage" or "stage:progress" per event.
  std::vector<std::string> summary() {
    std::vector<std::string> out;
    for (const auto& e : list) {
      char progress[32] = "";
      // %.4g prints 0.427 as "0.427" and 1.0 as "1", so the entries read "download:0.427" and
      // "download:1".
      if (!e["progress"].is_null()) std::snprintf(progress, sizeof progress, ":%.4g", e["progress"].get<double>());
      out.push_back(e["stage"].get<std::string>() + progress);
    }
    return out;
  }
};

// What ffprobe says of an audio file: "codec channels sample_rate".
std::string probe_audio(const fs::path& file) {
  // Any run failure gives "ffprobe failed", which no expected value equals.
  auto out = keyloft::process::run(
      {"/usr/bin/ffprobe",
       {"-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate", "-of", "csv=p=0", file.string()}});
  return out.ok() && out->exit_code == 0 ? out->stdout_text() : "ffprobe failed";
}

class Fetch : public ::testing::Test {
 protected:
  // defaults scripts a probe of a 300 s, age-0 video and a download whose stdout carries percent
  // lines for 0.0, 42.7 and 100 before naming full.wav.
  void SetUp() override {
    box.install_all();
    defaults();
  }
  void defaults() {
    box.tell("probe", "out", R"({"title":"Clair de lune","duration":300,"age_limit":0})");
    box.tell("download", "out",
             "[youtube] abc: Downloading webpage\n"
             "[download]   0.0% of 3.2MiB at 1.0MiB/s ETA 00:03\n"
             "[download]  42.7% of 3.2MiB at 1.0MiB/s ETA 00:02\n"
             "[download] 100% of 3.2MiB\n"
             "[ExtractAudio] Destination: full.wav\n");
  }
  fs::path folder(const std::string& name) const { return box.cache() / "youtube-audio" / name; }
  // Standard error is captured so each test can check the failure line that report_ytdlp_failure
  // writes.
  Result<json> fetch(const std::string& url = kUrl, const std::string& id = "abc", RunLimits limits = {}) {
    ::testing::internal::CaptureStderr();
    auto result = youtube_fetch_audio(url, id, events.sink(), limits);
    failure_lines = ::testing::internal::GetCapturedStderr();
    return result;
  }
  ToolBox box;
  Events events;
  std::string failure_lines;
};

}  // namespace

// The expected events trace the download: the opening "download" with no fraction, the three
// percent lines, then the closing 1. No "extract" appears because the WAV is moved, and only two
// runs are logged, probe then download.
TEST_F(Fetch, WavDownloadIsRenamedIntoPlace) {
  auto answer = fetch();
  ASSERT_TRUE(answer.ok()) << answer.error();
  const fs::path target = folder("abc") / "audio.wav";
  EXPECT_EQ(
      answer->dump(),
      json({{"path", target.string()}, {"videoId", "abc"}, {"title", "Clair de lune"}, {"durationSec", 300}}).dump());
  EXPECT_EQ(events.summary(), (std::vector<std::string>{"tools", "probe", "download", "download:0", "download:0.427",
                                                        "download:1", "download:1"}));
  EXPECT_EQ(events.list[0]["videoId"], "abc");
  EXPECT_EQ(probe_audio(target), "pcm_s16le,22050,1\n");
  EXPECT_FALSE(fs::exists(folder("abc") / "tmp"));

  auto calls = box.calls();
  ASSERT_EQ(calls.size(), 2u);
  // These are the arguments every yt-dlp run starts with, pointing at the fake tools folder.
  const std::vector<std::string> common{"--force-ipv4",
                                        "--socket-timeout",
                                        "15",
                                        "--js-runtimes",
                                        "quickjs:" + (box.bin() / "qjs").string(),
                                        "--ffmpeg-location",
                                        (box.bin() / "ffmpeg").string()};
  std::vector<std::string> probe = common;
  probe.insert(probe.end(), {"--dump-json", "--no-playlist", "--no-download", "--no-warnings", "--", kUrl});
  EXPECT_EQ(calls[0], probe);
  std::vector<std::string> download = common;
  download.insert(download.end(), {"--no-playlist", "--newline", "-x", "--audio-format", "wav", "--audio-quality", "0",
                                   "-o", (folder("abc") / "tmp" / "full.%(ext)s").string(), "--", kUrl});
  EXPECT_EQ(calls[1], download);
}

// Each format makes the fake leave full.webm or full.m4a, so extract converts with the real ffmpeg
// and emits "extract" last. The second pass also replaces the first pass's audio.wav.
TEST_F(Fetch, OtherFormatsAreConvertedWithFfmpeg) {
  for (const char* format : {"webm", "m4a"}) {
    SCOPED_TRACE(format);
    events.list.clear();
    box.tell("download", "make", format);
    auto answer = fetch();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(events.summary().back(), "extract");
    EXPECT_EQ(probe_audio(folder("abc") / "audio.wav").substr(0, 10), "pcm_s16le,");
    EXPECT_FALSE(fs::exists(folder("abc") / "tmp"));
  }
}

// A refused case runs yt-dlp once and leaves no audio.wav, while an accepted one runs it twice.
// For example, 900 passes the strict limit and 900.5 fails it. 18.0 is not an integer and passes,
// and a JSON array passes with null fields.
TEST_F(Fetch, ProbeDecidesBeforeAnyDownload) {
  struct Case {
    const char* metadata;
    const char* answer;  // an error code, or "ok"
  };
  const Case cases[] = {
      {R"({"duration":900})", "ok"},
      {R"({"duration":900.5})", "youtube:too_long"},
      {R"({"is_live":true,"duration":10})", "youtube:live"},
      {R"({"live_status":"Post_Live"})", "youtube:live"},
      {R"({"availability":"subscriber_only"})", "youtube:unavailable"},
      {R"({"availability":"premium_only"})", "youtube:unavailable"},
      {R"({"availability":"needs_auth"})", "youtube:age_restricted"},
      {R"({"availability":"Private"})", "youtube:private"},
      {R"({"age_limit":18})", "youtube:age_restricted"},
      {R"({"age_limit":17})", "ok"},
      {R"({"age_limit":18.0})", "ok"},
      {R"([1,2])", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata);
    // Removed so calls() counts only this fetch's runs.
    fs::remove(box.bin() / "calls.log");
    box.tell("probe", "out", c.metadata);
    auto answer = fetch();
    if (std::string(c.answer) == "ok") {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(box.calls().size(), 2u);
    } else {
      EXPECT_EQ(answer.error(), c.answer);
      EXPECT_EQ(box.calls().size(), 1u);
      EXPECT_FALSE(fs::exists(folder("abc") / "audio.wav"));
    }
  }
  // Wrongly typed fields are ignored rather than refused.
  box.tell("probe", "out", R"({"duration":"long","title":5})");
  auto answer = fetch();
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE((*answer)["title"].is_null());
  EXPECT_TRUE((*answer)["durationSec"].is_null());
}

// Each case starts from the default scripts, writes its own files and an old audio.wav, then
// checks three things: the error code, that the failure report starts with the given text, and
// that neither audio.wav nor tmp remains.
TEST_F(Fetch, YtdlpFailuresAreClassified) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> tell;  // "stage.part" -> text
    const char* code;
    const char* line;  // expected start of the failure line
  };
  const Case cases[] = {
      {"probe exits 1, stderr names a private video",
       {{"probe.err", "ERROR: [youtube] abc: Private video. Sign in\n"}, {"probe.code", "1"}},
       "youtube:private",
       "youtube yt-dlp fail (probe) code=1: ERROR: [youtube] abc: Private video"},
      {"probe exits 1, nothing known",
       {{"probe.err", "ERROR: HTTP Error 403\n"}, {"probe.code", "1"}},
       "youtube:failed",
       "youtube yt-dlp fail (probe) code=1: ERROR: HTTP Error 403"},
      {"probe prints two objects",
       {{"probe.out", "{}\n{}\n"}},
       "youtube:failed",
       "youtube yt-dlp fail (probe-json) code=0: "},
      {"probe prints nothing, stderr names age",
       {{"probe.out", ""}, {"probe.err", "Sign in to confirm your age"}},
       "youtube:age_restricted",
       "youtube yt-dlp fail (probe-json) code=0: Sign in to confirm your age"},
      {"download exits 1 after a network error on stdout",
       {{"download.out", "[download] Got error: Unable to download video data\n"}, {"download.code", "1"}},
       "youtube:network",
       "youtube yt-dlp fail (download) code=1: [download] Got error"},
      {"download killed by a signal",
       {{"download.act", "sigkill"}, {"download.make", "none"}},
       "youtube:failed",
       "youtube yt-dlp fail (download) code=-1: [youtube] abc"},
      {"download floods stderr, then fails",
       {{"download.act", "bigerr"}, {"download.err", "\nERROR: Video unavailable\n"}, {"download.code", "2"}},
       "youtube:unavailable",
       "youtube yt-dlp fail (download) code=2: "},
      {"download leaves no file", {{"download.make", "none"}}, "youtube:failed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults();
    // Removes what the previous case wrote, so cases don't leak into each other.
    for (const char* f : {"probe.err", "probe.code", "download.act", "download.err", "download.code", "download.make"})
      fs::remove(box.bin() / f);
    for (const auto& [file, text] : c.tell) ToolBox::write(box.bin() / file, text);
    // An earlier good fetch leaves audio.wav; a failed one removes it.
    ToolBox::write(folder("abc") / "audio.wav", "old");
    auto answer = fetch();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.code);
    // rfind at 0 tests for a prefix. The empty prefix of "download leaves no file" matches
    // anything, since yt-dlp succeeded there and nothing is reported.
    EXPECT_EQ(failure_lines.rfind(c.line, 0), 0u) << failure_lines.substr(0, 200);
    if (*c.line) {
      // The "bigerr" case floods standard error, yet the report must stay short.
      EXPECT_LT(failure_lines.size(), 1300u);
    }
    EXPECT_FALSE(fs::exists(folder("abc") / "audio.wav"));
    EXPECT_FALSE(fs::exists(folder("abc") / "tmp"));
  }
}

// With a 400 ms idle limit, a hanging download is ended as a network error well within 20 s, and
// no child process is left running.
TEST_F(Fetch, StuckYtdlpIsEnded) {
  box.tell("download", "act", "hang");
  box.tell("download", "make", "none");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(kUrl, "abc", RunLimits{400ms}).error(), "youtube:network");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(keyloft::process::running_children(), 0u);
}

// Every bad url and the blank id fail before any run or event, while an upper-case scheme is
// accepted.
TEST_F(Fetch, ArgumentsAndFolderNames) {
  // Only absolute http(s) addresses reach yt-dlp's command line.
  for (const char* url : {"--exec=touch pwned", "-o", "ftp://host/x", "https://", "https:///path", "watch?v=abc",
                          "https://host/a b", "", "https://host/\n--exec"}) {
    EXPECT_EQ(fetch(url).error(), "youtube:failed") << url;
  }
  EXPECT_FALSE(fs::exists(box.bin() / "calls.log"));
  EXPECT_TRUE(events.list.empty());
  EXPECT_EQ(fetch(kUrl, " \t").error(), "youtube:failed");
  EXPECT_TRUE(events.list.empty());
  EXPECT_TRUE(fetch("HTTP://Example.com/v").ok());

  // The id is used as given: blanks become "_" in the folder name.
  auto answer = fetch(kUrl, " a b ");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["videoId"], " a b ");
  EXPECT_EQ(events.list.back()["videoId"], " a b ");
  EXPECT_TRUE(fs::exists(folder("_a_b_") / "audio.wav"));

  // ".." never names the cache folder itself, whose "tmp" would be wiped.
  ToolBox::write(box.cache() / "tmp" / "keep", "x");
  ToolBox::write(box.cache() / "youtube-audio" / "tmp" / "keep", "x");
  // ".." names folder "__", and the two "keep" files prove that neither the cache's tmp nor
  // youtube-audio/tmp is wiped.
  ASSERT_TRUE(fetch(kUrl, "..").ok());
  EXPECT_TRUE(fs::exists(folder("__") / "audio.wav"));
  EXPECT_TRUE(fs::exists(box.cache() / "tmp" / "keep"));
  EXPECT_TRUE(fs::exists(box.cache() / "youtube-audio" / "tmp" / "keep"));

  // Missing tools: after the "tools" event, nothing touched.
  fs::remove(box.bin() / "ffmpeg");
  events.list.clear();
  EXPECT_EQ(fetch(kUrl, "zzz").error(), "youtube:tools");
  EXPECT_EQ(events.summary(), std::vector<std::string>{"tools"});
  EXPECT_FALSE(fs::exists(folder("zzz")));
}

// Three threads fetch one id with a slow fake download. Two yt-dlp runs each make six runs, and a
// strictly alternating start/end log shows that no two overlapped.
TEST_F(Fetch, SameVideoFetchesTakeTurns) {
  box.tell("download", "act", "slow");
  std::vector<Result<json>> answers;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      auto r = youtube_fetch_audio(kUrl, "same", events.sink(), {});
      std::lock_guard lock(m);
      answers.push_back(std::move(r));
    });
  for (auto& t : threads) t.join();
  for (auto& a : answers) EXPECT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(fs::exists(folder("same") / "audio.wav"));
  // Six yt-dlp runs, never two at once.
  auto log = box.events_log();
  ASSERT_EQ(log.size(), 12u);
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i], i % 2 == 0 ? "start" : "end") << i;
}

// In these cases "100.5%" is out of range, "[50%]" loses its brackets, and "a,12.5%" keeps its 'a'
// and fails. "-1% 30%" skips to the second token, and "nan%" and "inf%" fail the range test.
TEST(DownloadProgress, PercentTokens) {
  struct Case {
    const char* line;
    std::optional<double> fraction;
  };
  const Case cases[] = {
      {"[download]  42.7% of 3.2MiB", 0.427},
      {"[download] 100% of 3.2MiB", 1.0},
      {"[download] 100.5% of 3.2MiB", std::nullopt},
      {"[download] 0% of x", 0.0},
      {"[download] Destination: full.webm", std::nullopt},
      {"[50%]", 0.5},
      {",12.5%,", 0.125},
      {"a,12.5%", std::nullopt},
      {"-1% 30%", 0.3},
      {"abc% nan% inf%", std::nullopt},
      {"%", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = download_progress(c.line);
    ASSERT_EQ(got.has_value(), c.fraction.has_value()) << c.line;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.fraction) << c.line;
    }
  }
  // A NaN progress is sent as null.
  EXPECT_EQ(fetch_progress_payload("v", "download", std::nan("")).dump(),
            R"({"videoId":"v","stage":"download","progress":null})");
}
