#pragma once
// The file routes the pages fetch large bytes from (instead of a base64
// command answer): each joins a feature's file lookup, with the checks of
// its command, to the shell's route hook under that command's permission.
// The lookup opens the file it checked, and that open file is served.
// Main thread (the lookups are a few file-status calls and one open).
//
//   GET keyloft://localhost/__keyloft__/file/amt-engine/transkun/<name>
//       a Transkun model-cache file (as amt_engine_read_transkun_file)
//   GET keyloft://localhost/__keyloft__/file/youtube-audio/<video id>
//       a video's fetched audio.wav (as youtube_read_audio)
//
// The name is percent-encoded; an error answers 404 with the command's
// error text ("youtube:amt_engine", "youtube:failed").

#include <string_view>

#include "shell/bridge.hpp"

namespace keyloft {

inline constexpr std::string_view kTranskunFileRoute = "/__keyloft__/file/amt-engine/transkun/";
inline constexpr std::string_view kYoutubeAudioRoute = "/__keyloft__/file/youtube-audio/";

void install_file_routes(shell::Bridge& bridge);

}  // namespace keyloft
