/*
 * Fetches one video's sound track into the app cache by running yt-dlp, and ffmpeg when needed, on
 * the calling thread. youtube_fetch_audio checks the id and url, resolves the tools and cache
 * folder, takes the folder's turn, empties the scratch "tmp" folder and deletes any old audio.wav.
 * It then runs Fetch's probe, download and extract in that order, and the first step that fails
 * stops the pipeline. Fetch only bundles the id, sink and limits of one fetch, by view and
 * reference, and lives on youtube_fetch_audio's stack. Whatever happens, tmp is removed
 * afterwards, and on failure audio.wav is removed too.
 */
#include "video/youtube_fetch/fetch.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "lib/files.hpp"
#include "lib/keyed_mutex.hpp"
#include "lib/text.hpp"
#include "library_store/store.hpp"
#include "process/process.hpp"
#include "shell/page_json.hpp"
#include "video/youtube_errors/reasons.hpp"
#include "video/youtube_fetch/tools.hpp"
#include "video/youtube_fetch/ytdlp_json.hpp"

namespace keyloft::youtube_fetch {

namespace fs = std::filesystem;

namespace {

// Every error answer here is one of the fixed reason words, or the text classify_ytdlp_error
// picks.
Err failed() { return Err{std::string(youtube_errors::kFailed)}; }
Err reason(std::string_view text) { return Err{std::string(text)}; }

// Both stay JSON null unless the metadata has a string title or a numeric duration, and the answer
// passes them on as they are.
struct ProbeResult {
  nlohmann::ordered_json title = nullptr;
  nlohmann::ordered_json duration = nullptr;
};

// Holds a view of the id and references to the sink and limits, so it must not outlive the
// arguments of the youtube_fetch_audio call that builds it.
class Fetch {
 public:
  Fetch(std::string_view video_id, const ProgressSink& sink, const RunLimits& limits)
      : video_id_(video_id), sink_(sink), limits_(limits) {}

  void emit(std::string_view stage, std::optional<double> progress = std::nullopt) const {
    if (sink_) sink_(fetch_progress_payload(video_id_, stage, progress));
  }

  // Each run starts from these options; download adds its line callback to its own copy.
  process::Options run_options() const {
    process::Options options;
    options.idle_timeout = limits_.idle_timeout;
    return options;
  }

  // Decides before anything is downloaded. It checks live first, then availability words, then
  // age_limit, then duration, so the first matching reason wins. JSON that is not an object (the
  // test's [1,2]) passes with null title and duration.
  Result<ProbeResult> probe(const ToolPaths& tools, std::string_view url) const {
    emit("probe");
    auto run = process::run({tools.ytdlp, ytdlp_common_args(tools, {"--dump-json", "--no-playlist", "--no-download",
                                                                    "--no-warnings", "--", std::string(url)})},
                            run_options());
    if (!run) return failed();
    std::string err = run->stderr_text();
    if (run->exit_code != 0) {
      report_ytdlp_failure("probe", run->exit_code, err);
      // A stalled run was ended by the idle limit, so it answers network whatever yt-dlp printed.
      if (run->stalled) return reason(youtube_errors::kNetwork);
      return Err{classify_ytdlp_error(err, run->stdout_text())};
    }
    // The whole trimmed output must be one JSON value: two objects on separate lines fail here,
    // and so does empty output.
    auto read = shell::read_page_json(trim(run->stdout_bytes));
    const nlohmann::json& info = read.value;
    if (!read) {
      // yt-dlp exited 0 but its output is unusable; the fixed text lets the classifier fall back
      // on standard error, so "Sign in to confirm your age" still answers age_restricted.
      report_ytdlp_failure("probe-json", 0, err);
      return Err{classify_ytdlp_error(err, "Invalid metadata JSON from yt-dlp")};
    }
    ProbeResult result;
    if (!info.is_object()) return result;
    if (is_live_entry(info)) return reason(youtube_errors::kLive);
    // These are lower-cased substring tests: "Private" gives private, "premium_only" and
    // "subscriber_only" give unavailable, and "needs_auth" gives age_restricted.
    if (auto it = info.find("availability"); it != info.end() && it->is_string()) {
      std::string availability = lower_case(it->get_ref<const std::string&>());
      if (availability.find("private") != std::string::npos) return reason(youtube_errors::kPrivate);
      if (availability.find("premium") != std::string::npos || availability.find("subscriber") != std::string::npos)
        return reason(youtube_errors::kUnavailable);
      if (availability.find("needs_auth") != std::string::npos) return reason(youtube_errors::kAgeRestricted);
    }
    // Only an integer counts: 18 refuses and 17 passes, while 18.0 is a float and is not checked
    // at all.
    if (auto it = info.find("age_limit"); it != info.end() && it->is_number_integer()) {
      bool adult = it->is_number_unsigned() ? it->get<std::uint64_t>() >= 18 : it->get<std::int64_t>() >= 18;
      if (adult) return reason(youtube_errors::kAgeRestricted);
    }
    if (auto it = info.find("duration"); it != info.end() && it->is_number()) {
      // Only a duration strictly over the limit is refused: 900 passes and 900.5 is too long. A
      // duration that is not a number is ignored and stays null.
      if (it->get<double>() > kMaxVideoDurationSec) return reason(youtube_errors::kTooLong);
      result.duration = *it;
    }
    if (auto it = info.find("title"); it != info.end() && it->is_string()) result.title = *it;
    return result;
  }

  Result<void> download(const ToolPaths& tools, std::string_view url, const fs::path& tmp) const {
    // yt-dlp fills in the extension it produced, which is why extract looks for "full.*" when
    // full.wav is missing.
    const std::string output_template = (tmp / "full.%(ext)s").string();
    if (!is_valid_utf8(output_template)) return failed();
    emit("download");
    std::string collected;
    process::Options options = run_options();
    // Runs for each stdout line on this thread. A line that is not valid UTF-8 is kept only as an
    // empty line. A line such as "[download]  42.7% of 3.2MiB" emits "download" with 0.427.
    options.on_stdout_line = [&](std::string_view line) {
      if (!is_valid_utf8(line)) line = {};
      collected.append(line);
      collected += '\n';
      if (auto fraction = download_progress(line)) emit("download", *fraction);
    };
    auto run =
        process::run({tools.ytdlp,
                      ytdlp_common_args(tools, {"--no-playlist", "--newline", "-x", "--audio-format", "wav",
                                                "--audio-quality", "0", "-o", output_template, "--", std::string(url)}),
                      process::Stdin::Inherit},
                     options);
    if (!run) return failed();
    if (run->exit_code != 0) {
      // Here stdout goes to the classifier first and standard error second, so a "[download] Got
      // error: Unable to download video data" line answers network.
      report_ytdlp_failure("download", run->exit_code, collected);
      if (run->stalled) return reason(youtube_errors::kNetwork);
      const std::string err = is_valid_utf8(run->stderr_bytes) ? run->stderr_bytes : std::string();
      return Err{classify_ytdlp_error(collected, err)};
    }
    // Sent even when the last line already said 100%, so a normal download ends with two
    // "download" events at 1.
    emit("download", 1.0);
    return {};
  }

  // Prefers tmp/full.wav. Otherwise it takes the first entry named "full.<ext>" that the directory
  // listing yields, and finding none fails.
  Result<void> extract(const ToolPaths& tools, const fs::path& tmp, const fs::path& target) const {
    std::error_code ec;
    fs::path downloaded = tmp / "full.wav";
    if (!fs::is_regular_file(downloaded, ec)) {
      downloaded.clear();
      for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("full.")) {
          downloaded = it->path();
          break;
        }
      }
      if (downloaded.empty()) return failed();
    }
    // A WAV is only moved into place, with no "extract" event; when the rename fails the file is
    // copied instead.
    if (downloaded.extension() == ".wav") {
      fs::rename(downloaded, target, ec);
      if (ec && !copy_into_place(downloaded, target)) return failed();
    } else {
      emit("extract");
      const std::string from = downloaded.string(), to = target.string();
      if (!is_valid_utf8(from) || !is_valid_utf8(to)) return failed();
      // "-y" lets ffmpeg overwrite the target; ffmpeg's failures are not classified and all answer
      // failed.
      auto run = process::run({tools.ffmpeg, {"-y", "-i", from, to}}, run_options());
      if (!run || run->exit_code != 0 || !fs::is_regular_file(target, ec)) return failed();
    }
    // Checked after both branches: an empty audio.wav is deleted and counts as no audio.
    auto size = fs::file_size(target, ec);
    if (ec) return failed();
    if (size == 0) {
      remove_file_if_exists(target);
      return failed();
    }
    return {};
  }

  // The fallback when the downloaded file cannot be renamed onto the target.
  static bool copy_into_place(const fs::path& from, const fs::path& to) {
    // The downloaded source stays in tmp, which youtube_fetch_audio deletes afterwards.
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
  }

 private:
  std::string_view video_id_;
  const ProgressSink& sink_;
  const RunLimits& limits_;
};

// Fetches of one video folder take turns.
KeyedMutex& folder_turns() {
  // One map serves the whole process and is created on first use; it is keyed by the sanitised
  // folder name, not the raw id.
  static KeyedMutex turns;
  return turns;
}

}  // namespace

nlohmann::ordered_json fetch_progress_payload(std::string_view video_id, std::string_view stage,
                                              std::optional<double> progress) {
  nlohmann::ordered_json payload;
  payload["videoId"] = std::string(video_id);
  payload["stage"] = std::string(stage);
  // NaN and infinities become null, just as a missing value does.
  payload["progress"] = progress && std::isfinite(*progress) ? nlohmann::ordered_json(*progress) : nullptr;
  return payload;
}

// Returns the first whitespace-separated token that, after ',', '[' and ']' are stripped from its
// ends, is a plain number from 0 to 100 followed by '%'. In "-1% 30%" the first token is out of
// range, so the answer is 0.3. In "a,12.5%" the 'a' is not stripped, so the token fails.
std::optional<double> download_progress(std::string_view line) {
  // Lines without '%' never reach the token scan.
  if (line.find('%') == std::string_view::npos) return std::nullopt;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || (line[pos] >= '\t' && line[pos] <= '\r'))) ++pos;
    std::size_t end = pos;
    while (end < line.size() && !(line[end] == ' ' || (line[end] >= '\t' && line[end] <= '\r'))) ++end;
    std::string_view token = line.substr(pos, end - pos);
    pos = end;
    auto strip = [](char c) { return c == ',' || c == '[' || c == ']'; };
    while (!token.empty() && strip(token.front())) token.remove_prefix(1);
    while (!token.empty() && strip(token.back())) token.remove_suffix(1);
    // This also rejects a bare "%".
    if (token.size() < 2 || token.back() != '%') continue;
    std::string_view number = token.substr(0, token.size() - 1);
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The negated range test also rejects NaN, which from_chars can read from "nan"; "100.5%"
    // fails the range too.
    if (ec != std::errc() || ptr != number.data() + number.size() || !(value >= 0 && value <= 100)) continue;
    // For example, 42.7 becomes 0.427.
    return std::min(1.0, std::max(0.0, value / 100));
  }
  return std::nullopt;
}

bool is_fetchable_url(std::string_view url) {
  std::string lower = lower_case(url.substr(0, 8));
  std::size_t host_start;
  if (lower.starts_with("https://")) {
    host_start = 8;
  } else if (lower.starts_with("http://")) {
    host_start = 7;
  } else {
    return false;
  }
  if (host_start >= url.size() || url[host_start] == '/' || url[host_start] == '?' || url[host_start] == '#')
    return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

Result<nlohmann::ordered_json> youtube_fetch_audio(std::string_view url, std::string_view video_id,
                                                   const ProgressSink& progress, const RunLimits& limits) {
  // Both argument checks come before the first event, so a bad id or url emits nothing and runs
  // nothing.
  if (trim(video_id).empty()) return failed();
  // Only an address reaches yt-dlp's command line: a "url" such as
  // "--exec=..." would be read as an option.
  if (!is_fetchable_url(url)) return failed();
  Fetch fetch(video_id, progress, limits);
  // A missing tool answers after this one event, before any folder is created.
  fetch.emit("tools");
  auto tools = resolve_youtube_tools();
  if (!tools) return Err{tools.error()};
  auto cache = app_cache_dir();
  if (!cache) return failed();

  // Sanitising keeps the id from naming another folder: ".." becomes "__", so the cache's own tmp
  // is never the one wiped below.
  const std::string folder = sanitize_path_component(video_id);
  const fs::path dir = *cache / store_layout::kYoutubeAudio / folder;
  const fs::path tmp = dir / "tmp";
  const fs::path target = dir / "audio.wav";
  // The turn is held until return, covering setup, all three steps and cleanup; a second fetch of
  // the folder waits, then starts over itself.
  auto turn = folder_turns().lock(folder);

  std::error_code ec;
  // The first call creates both folders, and the next two empty any scratch left by an earlier
  // run; only the final state decides failure.
  fs::create_directories(tmp, ec);
  if (ec) return failed();
  fs::remove_all(tmp, ec);
  fs::create_directory(tmp, ec);
  if (ec || !fs::is_directory(tmp, ec)) return failed();
  // Deleted before the probe, so a refused or failed fetch leaves no audio.wav from an earlier
  // one.
  remove_file_if_exists(target);

  auto pipeline = [&]() -> Result<ProbeResult> {
    auto probed = fetch.probe(*tools, url);
    if (!probed) return probed;
    if (auto downloaded = fetch.download(*tools, url, tmp); !downloaded) return Err{downloaded.error()};
    if (auto extracted = fetch.extract(*tools, tmp, target); !extracted) return Err{extracted.error()};
    return probed;
  };
  auto result = pipeline();
  // Runs on success and failure alike, and its own error is ignored.
  fs::remove_all(tmp, ec);
  if (!result) {
    remove_file_if_exists(target);
    return Err{result.error()};
  }
  nlohmann::ordered_json answer;
  // The path is the sanitised one, while videoId echoes the id as given.
  answer["path"] = utf8_lossy(target.string());
  answer["videoId"] = std::string(video_id);
  answer["title"] = std::move(result->title);
  answer["durationSec"] = std::move(result->duration);
  return answer;
}

}  // namespace keyloft::youtube_fetch
