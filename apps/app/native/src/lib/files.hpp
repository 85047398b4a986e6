#pragma once
// The application cache directory, its layout, and the file helpers that the
// saved library, the video and model caches and the update download share.
// All helpers block; call them from pool work (Runtime::run_blocking).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace keyloft {

// The application identifier the cache directory is named after.
inline constexpr std::string_view kAppIdentifier = "com.keyloft.app";

// Folders under the application cache directory. None is created at start-up;
// each command creates what it writes into.
namespace cache_layout {
inline constexpr std::string_view kSavedMidi = "midi-saved";     // one folder per library source
inline constexpr std::string_view kLegacyLibrary = "midi-library";  // moved into kSavedMidi
inline constexpr std::string_view kYoutubeAudio = "youtube-audio";  // <video id>/audio.wav
inline constexpr std::string_view kAmtEngines = "amt-engines";      // transkun/ model files
inline constexpr std::string_view kUpdates = "updates";             // downloaded update files
}  // namespace cache_layout

// The user's home directory: HOME when it is set and not empty, else the
// account's record; none when neither is known.
std::optional<std::filesystem::path> home_dir();

// The user's cache directory: XDG_CACHE_HOME when it is an absolute path,
// else ".cache" in the home directory (HOME, else the account's record).
Result<std::filesystem::path> user_cache_dir();

// user_cache_dir() joined with kAppIdentifier; resolved anew on every call.
Result<std::filesystem::path> app_cache_dir();

// "midi-saved" under the application cache directory (not created here).
// Completes the move of the legacy folder "midi-library" into it on every
// call. Errors: "Cache dir unavailable: {}", "Cannot migrate MIDI library: {}",
// "Cannot create saved dir: {}", "Cannot migrate {path}: {}". Calls in this
// process run one at a time.
Result<std::filesystem::path> saved_midi_root();

// Bytes under a path, symbolic links followed, saturating at 2^64-1. A
// missing or unreadable path counts 0; each folder is counted once, so
// cycles of links end.
std::uint64_t dir_size_bytes(const std::filesystem::path& path);

// The title to show for a saved file: the trimmed title, or the id when the
// title is empty or only repeats a machine-made stem ("<id>__<engine>").
std::string resolve_display_title(std::string_view title, std::string_view id, std::string_view file_stem);

// The temporary file write_file_atomic uses for `path`: the extension
// replaced by "partial" ("a.mid" and "a.json" share "a.partial"); a name
// without an extension (or a dot-file) gets ".partial" appended.
std::filesystem::path partial_path_for(const std::filesystem::path& path);

// Writes the bytes to partial_path_for(path), flushes them to disk and
// renames the file onto the path. Writers of the same temporary file in this
// process take turns. Errors: "Saved MIDI temp create failed: {}",
// "Saved MIDI temp write failed: {}" (a failed flush counts as a failed
// write; the temporary file stays), "Saved MIDI rename failed: {}" (the
// temporary file is removed).
Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// JSON with a two-space indent, object members in ascending byte order of
// their keys, no final newline, through write_file_atomic. A value that
// cannot be serialised (text that is not UTF-8) gives "Sidecar encode: {}".
Result<void> write_json_pretty(const std::filesystem::path& path, const nlohmann::json& value);

// One file or folder name from an id: ASCII letters, digits, "-", "_" and
// "." stay, every other character (a multi-byte one too) becomes "_"; cut
// to 180 characters; "." and ".." become "_" and "__". No trimming.
std::string sanitize_path_component(std::string_view text);

// Removes the file when its metadata can be read (links followed); every
// error is ignored.
void remove_file_if_exists(const std::filesystem::path& path) noexcept;

// The member "engineId" of a sidecar record, added as null when missing; a
// null record first becomes an empty object. The record must be an object
// or null (nlohmann::json::type_error otherwise).
nlohmann::json& engine_id_entry(nlohmann::json& record);

}  // namespace keyloft
