#pragma once
// The record beside every video transcription in the library's "youtube"
// folder ("<video id>__<engine>.json" beside the ".mid"): video id, engine
// id, display title and the time of the last write or open. Written by the
// per-video cache and by opening the item from the library; read by the
// library's list and export. Blocking file work: call from pool work.
// Write errors are those of write_json_pretty; every caller ignores them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace keyloft::library {

struct YoutubeSidecar {
  std::optional<std::string> engine_id;
  std::optional<std::uint64_t> opened_at;
  std::optional<std::string> title;
  std::optional<std::string> video_id;
};

// The record beside `midi_path`; nullopt when it is missing, unreadable, not
// one JSON object, has a member twice or a member of the wrong type.
std::optional<YoutubeSidecar> read_youtube_sidecar(const std::filesystem::path& midi_path);
std::optional<YoutubeSidecar> parse_youtube_sidecar(std::string_view text);

// Writes {engineId, openedAt = now, title, videoId}; the title through
// resolve_display_title (a blank or machine-made title becomes the video id).
Result<void> write_youtube_sidecar(const std::filesystem::path& midi_path, std::string_view video_id,
                                   std::optional<std::string_view> engine_id, std::string_view title);

// Rewrites the record on a cache hit or an open: the request's title when it
// is not blank, else the stored non-blank title; the request's ids; now.
Result<void> refresh_youtube_sidecar(const std::filesystem::path& midi_path, std::string_view video_id,
                                     std::optional<std::string_view> engine_id, std::optional<std::string_view> title);

}  // namespace keyloft::library
