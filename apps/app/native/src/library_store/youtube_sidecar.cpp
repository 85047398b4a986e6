/*
 * Reads and writes the JSON record kept beside a saved video song, at the song's path with the
 * extension replaced by ".json". parse_youtube_sidecar reads the four known members through the
 * shared sidecar helpers, and any member that fails makes the whole record unreadable.
 * write_youtube_sidecar builds a fresh record with the current time and writes it through
 * write_json_pretty. refresh_youtube_sidecar takes the title from the caller first and from the
 * stored record second, then rewrites the whole record, so a stored engine is not kept when none
 * is passed.
 */
#include "library_store/store.hpp"
#include "library_store/youtube_sidecar.hpp"

#include <nlohmann/json.hpp>

#include "lib/files.hpp"
#include "library_store/store.hpp"
#include "lib/text.hpp"
#include "library_store/sidecar_json.hpp"

namespace keyloft::library {

namespace fs = std::filesystem;

std::optional<YoutubeSidecar> parse_youtube_sidecar(std::string_view text) {
  auto object = parse_sidecar_object(text);
  if (!object) return std::nullopt;
  bool ok = true;
  YoutubeSidecar sidecar{sidecar_text(*object, "engineId", ok), sidecar_millis(*object, "openedAt", ok),
                         sidecar_text(*object, "title", ok), sidecar_text(*object, "videoId", ok)};
  if (!ok) return std::nullopt;
  return sidecar;
}

std::optional<YoutubeSidecar> read_youtube_sidecar(const fs::path& midi_path) {
  fs::path path = midi_path;
  path.replace_extension("json");
  auto text = read_sidecar_text(path);
  if (!text) return std::nullopt;
  return parse_youtube_sidecar(*text);
}

Result<void> write_youtube_sidecar(const fs::path& midi_path, std::string_view video_id,
                                   std::optional<std::string_view> engine_id, std::string_view title) {
  fs::path path = midi_path;
  path.replace_extension("json");
  nlohmann::json record = nlohmann::json::object();
  record["title"] = resolve_display_title(title, video_id, midi_path.stem().string());
  record["videoId"] = std::string(video_id);
  record["openedAt"] = now_millis();
  nlohmann::json& engine = engine_id_entry(record);
  if (engine_id) engine = std::string(*engine_id);
  return write_json_pretty(path, record);
}

Result<void> refresh_youtube_sidecar(const fs::path& midi_path, std::string_view video_id,
                                     std::optional<std::string_view> engine_id, std::optional<std::string_view> title) {
  std::string chosen;
  if (title && !trim(*title).empty()) {
    chosen = trim(*title);
  } else if (auto stored = read_youtube_sidecar(midi_path); stored && stored->title && !trim(*stored->title).empty()) {
    // The stored title is passed untrimmed; resolve_display_title, inside write_youtube_sidecar,
    // trims it.
    chosen = *stored->title;
  }
  return write_youtube_sidecar(midi_path, video_id, engine_id, chosen);
}

}  // namespace keyloft::library
