#pragma once
// Video audio fetch: checks a video's metadata with yt-dlp, refuses live,
// private, age-restricted, unavailable and over-long videos, downloads the
// sound track as WAV (converting with ffmpeg when yt-dlp left another
// format) and leaves it as "youtube-audio/<video id>/audio.wav" under the
// application cache directory. Progress goes to a sink as
// YoutubeFetchProgress payloads {videoId, stage, progress} in the order
// tools, probe, download (with fractions), extract.
//
// Blocking: runs on the calling (pool) thread, which also reads yt-dlp's
// output and sends the progress. Fetches of the same video folder take turns
// (a second one waits for the first to end, then fetches itself), so they
// never share the scratch folder; different videos run in parallel.
//
// Errors: "youtube:failed" (blank video id, a url that is not an absolute
// http(s) address, file-system failures, a program not started, any ffmpeg
// failure, no audio), "youtube:tools", the probe's reasons ("youtube:live",
// "youtube:private", "youtube:unavailable", "youtube:age_restricted",
// "youtube:too_long"), a classified reason when yt-dlp fails (with the
// failure line "probe", "probe-json" or "download" on standard error), and
// "youtube:network" when yt-dlp stays silent past the idle limit.

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"
#include "video/youtube_fetch/run_limits.hpp"

namespace keyloft::youtube_fetch {

inline constexpr double kMaxVideoDurationSec = 900;
inline constexpr std::string_view kFetchProgressEvent = "youtube-fetch-progress";

using ProgressSink = std::function<void(const nlohmann::ordered_json& payload)>;

// {videoId, stage, progress}; a missing or non-finite progress is null.
nlohmann::ordered_json fetch_progress_payload(std::string_view video_id, std::string_view stage,
                                              std::optional<double> progress);

// The fraction a yt-dlp progress line reports ("[download]  42.7% of ..."
// gives 0.427), or none.
std::optional<double> download_progress(std::string_view line);

// True for an absolute http or https address with a host and no blank or
// control character: the only kind handed to yt-dlp.
bool is_fetchable_url(std::string_view url);

// Answers YoutubeAudioFetch {path, videoId, title, durationSec}.
Result<nlohmann::ordered_json> youtube_fetch_audio(std::string_view url, std::string_view video_id,
                                                   const ProgressSink& progress, const RunLimits& limits = {});

}  // namespace keyloft::youtube_fetch
