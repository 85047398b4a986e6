/*
 * Finds the external tools the video import runs and builds the pieces of a yt-dlp call: its
 * shared arguments, a reason word taken from its output, and a failure line for diagnostics.
 * find_tool_binary checks fixed places in order (the user bin folder, "binaries" beside the
 * running program, the build tool folder with a target-triple suffix, then absolute PATH entries)
 * and returns the first regular file it finds. resolve_youtube_tools runs that lookup for yt-dlp,
 * ffmpeg and qjs and stops at the first miss. classify_ytdlp_error matches lower-cased output
 * against a static phrase table in which earlier reasons win, and report_ytdlp_failure passes the
 * trimmed, length-capped line to diagnostic_line.
 */
#include "video/youtube_fetch/tools.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "lib/diagnostics.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "video/youtube_errors/reasons.hpp"

namespace keyloft::youtube_fetch {

namespace fs = std::filesystem;

namespace {

#ifndef KEYLOFT_TOOLS_DIR
// An empty default turns the build-folder step of find_tool_binary off, since that step runs only
// when this is non-empty.
#define KEYLOFT_TOOLS_DIR ""
#endif
// The build tree's tool folder (a build setting).
constexpr std::string_view kBuildToolsDir = KEYLOFT_TOOLS_DIR;
// Added after a dash to the tool name in the build folder, so "ffmpeg" is looked for as
// "ffmpeg-x86_64-unknown-linux-gnu".
constexpr std::string_view kTargetTriple = "x86_64-unknown-linux-gnu";
// Cap on the detail bytes of a failure line; utf8_prefix may keep fewer so that a multi-byte
// character is not split.
constexpr std::size_t kFailureDetailBytes = 1200;

// The error_code overload gives false for a missing path, a directory or an unreadable entry
// instead of throwing, so each lookup step simply falls through.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The "binaries" folder beside the running program: the package and the
// fetch script put the tools there.
std::optional<fs::path> program_tools_dir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // If the program's own path cannot be read, this step of the lookup is skipped.
  if (ec || !self.has_parent_path()) return std::nullopt;
  return self.parent_path() / "binaries";
}

std::optional<fs::path> user_bin_dir() {
  // Only an absolute XDG_BIN_HOME counts; a relative or empty one falls back to HOME/.local/bin,
  // and with no home folder there is no user folder at all.
  if (const char* xdg = std::getenv("XDG_BIN_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  if (auto home = home_dir()) return *home / ".local" / "bin";
  return std::nullopt;
}

struct Rule {
  std::string_view reason;
  std::vector<std::string_view> phrases;
};

// Built once on first call; the order of the rows is the priority, so a text naming both a private
// video and a timeout is reported as private.
const std::array<Rule, 5>& rules() {
  static const std::array<Rule, 5> table{{
      {youtube_errors::kPrivate, {"private video", "\"availability\": \"private\""}},
      {youtube_errors::kAgeRestricted,
       {"sign in to confirm your age", "age-restricted", "age restricted", "confirm your age"}},
      {youtube_errors::kLive, {"live event", "is_live", "livestream", "premieres in"}},
      {youtube_errors::kUnavailable,
       {"video unavailable", "has been removed", "this video is not available", "this video is unavailable"}},
      {youtube_errors::kNetwork,
       {"timed out", "timeout", "network is unreachable", "name or service not known",
        "temporary failure in name resolution", "connection refused", "ssl:", "unable to download"}},
  }};
  return table;
}

}  // namespace

Result<fs::path> find_tool_binary(std::string_view name) {
  if (auto dir = user_bin_dir()) {
    fs::path candidate = *dir / name;
    if (is_regular(candidate)) return candidate;
  }
  if (auto dir = program_tools_dir()) {
    fs::path candidate = *dir / name;
    if (is_regular(candidate)) return candidate;
  }
  if (!kBuildToolsDir.empty()) {
    // The build folder holds tools under suffixed names, unlike the user and program folders,
    // which use the bare name.
    fs::path candidate = fs::path(kBuildToolsDir) / (std::string(name) + "-" + std::string(kTargetTriple));
    if (is_regular(candidate)) return candidate;
  }
  // The second name is tried only against PATH, and only after every PATH entry has failed for the
  // first name.
  std::vector<std::string_view> names{name};
  if (name == "qjs") names.push_back("quickjs");
  for (std::string_view candidate_name : names) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) continue;
    std::string_view rest = path;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      // Empty and relative entries are skipped, so no tool is ever taken from the current folder.
      if (!entry.empty() && entry.front() == '/') {
        fs::path candidate = fs::path(entry) / candidate_name;
        if (is_regular(candidate)) return candidate;
      }
      // The last entry has no colon, so it is checked before leaving the loop; a trailing colon
      // yields an empty last entry, which is skipped.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return Err{std::string(youtube_errors::kTools)};
}

Result<ToolPaths> resolve_youtube_tools() {
  ToolPaths tools;
  // Each pair holds a name and a pointer into tools; the path found is moved through the pointer
  // into that field.
  for (auto [name, slot] : {std::pair{"yt-dlp", &tools.ytdlp}, {"ffmpeg", &tools.ffmpeg}, {"qjs", &tools.qjs}}) {
    auto found = find_tool_binary(name);
    // The first missing tool returns at once, so later tools are not looked up.
    if (!found) return Err{found.error()};
    *slot = std::move(*found);
  }
  return tools;
}

std::vector<std::string> ytdlp_common_args(const ToolPaths& tools, std::vector<std::string> call_args) {
  // No "--remote-components": it would have yt-dlp fetch script code at run
  // time and run it unchecked; it uses the components installed with it.
  const std::string ffmpeg = tools.ffmpeg.string();
  std::vector<std::string> args{
      "--force-ipv4",
      "--socket-timeout",
      "15",
      "--js-runtimes",
      "quickjs:" + tools.qjs.string(),
      "--ffmpeg-location",
      is_valid_utf8(ffmpeg) ? ffmpeg : std::string(),
  };
  args.insert(args.end(), std::make_move_iterator(call_args.begin()), std::make_move_iterator(call_args.end()));
  return args;
}

std::string classify_ytdlp_error(std::string_view first, std::string_view second) {
  // The two texts are joined with a line feed, so a phrase cannot match across the join: "timed"
  // ending the first and "out" starting the second stay apart.
  std::string text = lower_case(first);
  text += '\n';
  text += lower_case(second);
  // Rules are tried in table order and phrases in row order, and the first hit decides the reason.
  for (const Rule& rule : rules())
    for (std::string_view phrase : rule.phrases)
      if (text.find(phrase) != std::string::npos) return std::string(rule.reason);
  return std::string(youtube_errors::kFailed);
}

std::string ytdlp_failure_line(std::string_view stage, int code, std::string_view detail) {
  std::string line = "youtube yt-dlp fail (";
  line += stage;
  line += ") code=";
  line += std::to_string(code);
  line += ": ";
  // The detail is trimmed first, then cut to at most 1200 bytes.
  line += utf8_prefix(trim(detail), kFailureDetailBytes);
  return line;
}

void report_ytdlp_failure(std::string_view stage, int code, std::string_view detail) {
  diagnostic_line(ytdlp_failure_line(stage, code, detail));
}

}  // namespace keyloft::youtube_fetch
