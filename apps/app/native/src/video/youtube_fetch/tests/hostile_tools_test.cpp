// Tools that misbehave (output without end, never exiting, binary garbage,
// one endless line) over every tool run of the video import: each is
// answered in bounded time with its reason word, and what the program keeps
// of the output stays bounded. Also the cancel of a fetch.
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "process/process.hpp"
#include "tool_box.hpp"
#include "video/youtube_fetch/fetch.hpp"
#include "video/youtube_fetch/search.hpp"

namespace fs = std::filesystem;
using keyloft::testing::Events;
using keyloft::testing::ToolBox;
using namespace keyloft::youtube_fetch;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUrl = "https://www.youtube.com/watch?v=abc";

// The program's peak resident size since the last reset, in MiB.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long peak_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}
long rss_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

// Short limits: the real ones are minutes.
RunLimits short_limits() {
  RunLimits limits;
  limits.idle_timeout = 500ms;
  limits.search_limit = limits.probe_limit = limits.download_limit = limits.extract_limit = 1500ms;
  return limits;
}

}  // namespace

TEST(HostileTools, EveryToolRunIsAnsweredInBoundedTimeAndMemory) {
  struct Mode {
    const char* act;
    // Answers of the search, the probe and the download ("ok" is a search
    // answered with no hits).
    const char* search;
    const char* probe;
    const char* download;
  };
  const Mode modes[] = {
      {"endless", "youtube:network", "youtube:network", "youtube:network"},
      {"silent", "youtube:network", "youtube:network", "youtube:network"},
      {"garbage", "youtube:network", "youtube:network", "youtube:network"},
      {"longline", "youtube:network", "youtube:network", "youtube:network"},
      {"garbage-exit", "ok", "youtube:failed", "youtube:failed"},
      {"longline-exit", "ok", "youtube:failed", "youtube:failed"},
  };
  constexpr long kGrowthBoundMib = 64;
  for (const auto& mode : modes) {
    for (const std::string stage : {"search", "probe", "download"}) {
      SCOPED_TRACE(std::string(mode.act) + " at " + stage);
      ToolBox box;
      box.install_all();
      box.tell("probe", "out", R"({"title":"t","duration":10})");
      box.tell("download", "make", "none");
      box.tell(stage, "act", mode.act);
      Events events;
      const long before = rss_mib();
      reset_peak();
      const auto started = Clock::now();
      ::testing::internal::CaptureStderr();
      std::string answer;
      if (stage == "search") {
        auto found = youtube_search("piano", std::nullopt, short_limits());
        answer = found ? ((*found)["results"].empty() ? "ok" : "hits") : found.error();
      } else {
        auto fetched = youtube_fetch_audio(kUrl, "abc", events.sink(), short_limits());
        answer = fetched ? "fetched" : fetched.error();
      }
      (void)::testing::internal::GetCapturedStderr();
      const auto took = Clock::now() - started;
      const long growth = peak_mib() - before;
      const char* want = stage == "search" ? mode.search : stage == "probe" ? mode.probe : mode.download;
      EXPECT_EQ(answer, want);
      EXPECT_LT(took, 8s);
      EXPECT_LT(growth, kGrowthBoundMib);
      std::printf("  %-13s %-8s %-16s %5lld ms  peak +%ld MiB\n", mode.act, stage.c_str(), answer.c_str(),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()), growth);
      if (stage == "download" && std::string(mode.act) == "endless") {
        // At most one progress event per 100 ms (plus the stage's own).
        EXPECT_LE(events.count("download"), 1 + 1500 / 100 + 2);
        EXPECT_GE(events.count("download"), 2u);
      }
      EXPECT_EQ(keyloft::process::running_children(), 0u);
    }
  }
}

TEST(HostileTools, CancelEndsTheRunAndARetryStartsAtOnce) {
  ToolBox box;
  box.install_all();
  box.tell("probe", "out", R"({"title":"t","duration":10})");
  box.tell("download", "act", "endless");
  box.tell("download", "make", "none");
  Events events;
  ::testing::internal::CaptureStderr();
  std::optional<keyloft::Result<json>> stuck;
  std::thread first([&] { stuck = youtube_fetch_audio(kUrl, "abc", events.sink()); });  // real limits
  for (int i = 0; i < 500 && events.count("download") < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(events.count("download"), 2u) << "the download never started";

  // The retry, asked while the stuck run holds the video's folder.
  fs::remove(box.bin() / "download.act");
  fs::remove(box.bin() / "download.make");
  const auto asked = Clock::now();
  std::optional<keyloft::Result<json>> retry;
  std::thread second([&] {
    std::this_thread::sleep_for(100ms);
    retry = youtube_fetch_audio(kUrl, "abc", events.sink());
  });
  EXPECT_EQ(cancel_youtube_fetch("abc"), 1u);
  first.join();
  const auto cancelled_after = Clock::now() - asked;
  ASSERT_TRUE(stuck.has_value());
  EXPECT_EQ(stuck->error(), "youtube:failed");
  EXPECT_LT(cancelled_after, 2s);
  second.join();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(retry.has_value());
  EXPECT_TRUE(retry->ok()) << retry->error();
  EXPECT_LT(Clock::now() - asked, 10s);
  EXPECT_TRUE(fs::exists(box.cache() / "youtube-audio" / "abc" / "audio.wav"));
  EXPECT_EQ(cancel_youtube_fetch("abc"), 0u) << "nothing of the video runs any more";
  EXPECT_EQ(keyloft::process::running_children(), 0u);
}
