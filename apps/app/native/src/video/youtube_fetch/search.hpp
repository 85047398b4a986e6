#pragma once
// Video search: yt-dlp's "ytsearch" for a text, answered as a short list of
// videos (YoutubeSearchResponse {results: [{videoId, title, durationSec,
// channel}], query}). Blocking (runs yt-dlp to its end); call it on the pool.
//
// Errors: "youtube:tools" (looked up before the query is read),
// "youtube:failed" (blank query, yt-dlp not started), a classified reason
// when yt-dlp exits non-zero (with the failure line "search" on standard
// error), "youtube:network" when yt-dlp stays silent past the idle limit.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"
#include "video/youtube_fetch/run_limits.hpp"

namespace keyloft::youtube_fetch {

inline constexpr std::uint32_t kDefaultSearchHits = 8;
inline constexpr std::uint32_t kMaxSearchHits = 10;

Result<nlohmann::ordered_json> youtube_search(std::string_view query, std::optional<std::uint32_t> limit,
                                              const RunLimits& limits = {});

// The search text: control characters (below U+0020, U+007F to U+009F)
// become blanks, then white space runs become single blanks.
std::string normalise_search_text(std::string_view query);

}  // namespace keyloft::youtube_fetch
