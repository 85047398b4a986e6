#pragma once
// The error texts of every native video and model-cache command: "youtube:"
// and one reason word. The pages map each reason to a message, so these
// words are part of the interface. Shared by the video search and fetch, the
// per-video cache and the transcription-model cache.

#include <string_view>

namespace keyloft::youtube_errors {

inline constexpr std::string_view kFailed = "youtube:failed";  // default: files, start, join, blank args
inline constexpr std::string_view kTools = "youtube:tools";    // yt-dlp, ffmpeg or qjs not found
inline constexpr std::string_view kPrivate = "youtube:private";
inline constexpr std::string_view kAgeRestricted = "youtube:age_restricted";
inline constexpr std::string_view kLive = "youtube:live";
inline constexpr std::string_view kUnavailable = "youtube:unavailable";
inline constexpr std::string_view kNetwork = "youtube:network";
inline constexpr std::string_view kTooLong = "youtube:too_long";      // longer than the import limit
inline constexpr std::string_view kAmtEngine = "youtube:amt_engine";  // model file download or content unusable

}  // namespace keyloft::youtube_errors
