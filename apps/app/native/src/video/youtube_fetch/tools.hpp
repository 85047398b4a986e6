#pragma once
// The external programs of the video import (yt-dlp, ffmpeg and the QuickJS
// interpreter qjs): where they are found, the arguments in front of every
// yt-dlp run, the one diagnostic line of a failed yt-dlp run, and how
// yt-dlp's output becomes a "youtube:" error reason.
//
// Lookup happens again on every command (installing a tool while the
// program runs takes effect at the next command). Blocking; runs on the
// pool. No state.
//
// Errors: "youtube:tools" (a program is missing).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace keyloft::youtube_fetch {

struct ToolPaths {
  std::filesystem::path ytdlp, ffmpeg, qjs;
};

// The first regular file (links followed; the execute bit is not checked)
// among: the user's executable folder (XDG_BIN_HOME when absolute, else
// ~/.local/bin) + name; "binaries" beside the running program + name (where
// the package installs them); the build tree's tool folder + name +
// "-x86_64-unknown-linux-gnu"; each absolute PATH entry + name (for "qjs":
// every entry for "qjs", then every entry for "quickjs"). Empty and relative
// PATH entries are skipped: they would run a program from the current
// folder.
Result<std::filesystem::path> find_tool_binary(std::string_view name);

// yt-dlp, then ffmpeg, then qjs; the first one missing ends the lookup.
Result<ToolPaths> resolve_youtube_tools();

// The arguments of one yt-dlp run: the shared options, then the call's own.
std::vector<std::string> ytdlp_common_args(const ToolPaths& tools, std::vector<std::string> call_args);

// "youtube:" and a reason from yt-dlp's two output texts: private,
// age_restricted, live, unavailable, network (in that order of precedence,
// by phrases in the lower-cased texts), else failed.
std::string classify_ytdlp_error(std::string_view first, std::string_view second);

// "youtube yt-dlp fail ({stage}) code={code}: {detail}", the detail trimmed
// and cut to its first 1,200 bytes without splitting a character.
std::string ytdlp_failure_line(std::string_view stage, int code, std::string_view detail);
// Writes that line to standard error.
void report_ytdlp_failure(std::string_view stage, int code, std::string_view detail);

}  // namespace keyloft::youtube_fetch
