#pragma once
// How long a yt-dlp or ffmpeg run may stay silent before it is ended: yt-dlp
// itself gives up on a socket after 15 s and retries a few times, and a
// download prints progress lines, so five minutes without a byte on either
// stream means a stuck program. Tests shorten it.

#include <chrono>

namespace keyloft::youtube_fetch {

struct RunLimits {
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(5)};
};

}  // namespace keyloft::youtube_fetch
