#pragma once
// How long a yt-dlp or ffmpeg run may take. Silence: yt-dlp itself gives up
// on a socket after 15 s and retries a few times, and a download prints
// progress lines, so five minutes without a byte on either stream means a
// stuck program. Whole runs: a search or a probe answers within seconds
// when the network works (yt-dlp's own retries included, well within the
// limit); a download of the longest accepted video (15 minutes of sound)
// and its conversion take a few minutes. A run past its limit is ended and
// answered like a network failure (ffmpeg: like any ffmpeg failure). Tests
// shorten them.

#include <chrono>
#include <cstddef>

namespace keyloft::youtube_fetch {

struct RunLimits {
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(5)};
  std::chrono::milliseconds search_limit{std::chrono::seconds(90)};
  std::chrono::milliseconds probe_limit{std::chrono::seconds(120)};
  std::chrono::milliseconds download_limit{std::chrono::minutes(20)};
  std::chrono::milliseconds extract_limit{std::chrono::minutes(5)};
  // Download progress events: at most one per this interval, so a tool
  // printing without pause cannot flood the window.
  std::chrono::milliseconds progress_interval{100};
};

// What is kept of a tool's output: a search answer (ten short JSON lines)
// and a video's metadata (one JSON object, its format list included) stay
// far below the first; error output and download lines are only read from
// their end.
inline constexpr std::size_t kParsedOutputLimit = 16u << 20;
inline constexpr std::size_t kTailLimit = 64u << 10;

}  // namespace keyloft::youtube_fetch
