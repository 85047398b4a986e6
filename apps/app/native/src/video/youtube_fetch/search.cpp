/*
 * Searches videos by running yt-dlp's flat "ytsearchN:" query and turning each line of its JSON
 * output into a hit {videoId, title, durationSec, channel}. youtube_search resolves the tools
 * first, then trims and normalises the query and clamps the count. It parses the output line by
 * line through hit_from_line, which quietly drops lines that don't parse, live entries and entries
 * without a usable id and title. Run failures map as in the fetch probe: a run that never started
 * is failed, a stalled one is network, and other exits are classified.
 */
#include "video/youtube_fetch/search.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "lib/text.hpp"
#include "process/process.hpp"
#include "shell/page_json.hpp"
#include "video/youtube_errors/reasons.hpp"
#include "video/youtube_fetch/tools.hpp"
#include "video/youtube_fetch/ytdlp_json.hpp"

namespace keyloft::youtube_fetch {

namespace {

// A trimmed, non-empty text member, or none.
std::optional<std::string> trimmed_text(const nlohmann::json& entry, const char* key) {
  // A missing key, a non-string value or a blank text all give none.
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  std::string_view text = trim(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

nlohmann::ordered_json channel_of(const nlohmann::json& entry) {
  if (auto it = entry.find("channel"); it != entry.end() && it->is_string()) {
    // A text channel decides alone, even when it is blank.
    std::string_view text = trim(it->get_ref<const std::string&>());
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(std::string(text));
  }
  // The uploader is used only when "channel" is missing or not a string; a trimmed uploader is
  // taken, else null.
  if (auto uploader = trimmed_text(entry, "uploader")) return *uploader;
  return nullptr;
}

// Answers none instead of an error, so one bad line drops only itself from the results.
std::optional<nlohmann::ordered_json> hit_from_line(std::string_view line) {
  line = trim(line);
  if (line.empty()) return std::nullopt;
  auto read = shell::read_page_json(line);
  if (!read || !read.value.is_object()) return std::nullopt;
  const nlohmann::json& entry = read.value;
  if (is_live_entry(entry)) return std::nullopt;
  auto id = trimmed_text(entry, "id");
  auto title = trimmed_text(entry, "title");
  if (!id || !title) return std::nullopt;
  nlohmann::ordered_json hit;
  hit["videoId"] = *id;
  hit["title"] = *title;
  hit["durationSec"] = nullptr;
  // A negative or non-finite duration stays null; a good one keeps its JSON number type.
  if (auto it = entry.find("duration"); it != entry.end() && it->is_number()) {
    double seconds = it->get<double>();
    if (std::isfinite(seconds) && seconds >= 0) hit["durationSec"] = *it;
  }
  hit["channel"] = channel_of(entry);
  return hit;
}

}  // namespace

// Bytes are copied as they are except control ones. U+0080 to U+009F arrive as the two bytes C2 80
// to C2 9F and become one blank.
std::string normalise_search_text(std::string_view query) {
  std::string spaced;
  spaced.reserve(query.size());
  for (std::size_t i = 0; i < query.size(); ++i) {
    auto c = static_cast<unsigned char>(query[i]);
    if (c < 0x20 || c == 0x7F) {
      spaced += ' ';
    } else if (c == 0xC2 && i + 1 < query.size() && static_cast<unsigned char>(query[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(query[i + 1]) <= 0x9F) {
      spaced += ' ';  // U+0080..U+009F
      ++i;
    } else {
      spaced += query[i];
    }
  }
  return collapse_white_space(spaced);
}

Result<nlohmann::ordered_json> youtube_search(std::string_view query, std::optional<std::uint32_t> limit,
                                              const RunLimits& limits) {
  auto tools = resolve_youtube_tools();
  if (!tools) return Err{tools.error()};
  std::string_view q = trim(query);
  if (q.empty()) return Err{std::string(youtube_errors::kFailed)};
  // A missing limit gives 8; 0 becomes 1 and 50 becomes 10.
  std::uint32_t n = std::clamp<std::uint32_t>(limit.value_or(kDefaultSearchHits), 1, kMaxSearchHits);
  std::string text = normalise_search_text(q);
  // A query that normalises to nothing fails like a blank one.
  if (text.empty()) return Err{std::string(youtube_errors::kFailed)};
  // The term always starts with "ytsearch", so yt-dlp never reads it as an option, e.g.
  // "ytsearch8:clair de lune".
  std::string term = "ytsearch" + std::to_string(n) + ":" + text;

  process::Options options;
  options.idle_timeout = limits.idle_timeout;
  auto run = process::run({tools->ytdlp, ytdlp_common_args(*tools, {"--flat-playlist", "--dump-json", "--no-download",
                                                                    "--no-warnings", std::move(term)})},
                          options);
  if (!run) return Err{std::string(youtube_errors::kFailed)};
  if (run->exit_code != 0) {
    std::string err = run->stderr_text();
    report_ytdlp_failure("search", run->exit_code, err);
    if (run->stalled) return Err{std::string(youtube_errors::kNetwork)};
    return Err{classify_ytdlp_error(err, run->stdout_text())};
  }

  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  // Splits on '\n' and drops a trailing '\r'; a last line without a newline is still read.
  std::string_view rest = run->stdout_bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto hit = hit_from_line(line)) results.push_back(std::move(*hit));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  nlohmann::ordered_json answer;
  answer["results"] = std::move(results);
  // Echoes the trimmed query, not the normalised search text.
  answer["query"] = std::string(q);
  return answer;
}

}  // namespace keyloft::youtube_fetch
