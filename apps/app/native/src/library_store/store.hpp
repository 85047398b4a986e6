#pragma once
// The saved library's data layer: where saved and cached songs live under the
// application cache directory, the move of the legacy folder, display titles,
// and the writers of song files and their JSON sidecars. Used by the library
// and video features. Every function blocks; call it from pool work.
//
// Error texts (each followed by the reason): the constants in `store_errors` below.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/files.hpp"
#include "lib/result.hpp"

namespace keyloft {

// Folders under the application cache directory that this layer owns.
namespace store_layout {
inline constexpr std::string_view kSavedMidi = "midi-saved";        // one folder per library source
inline constexpr std::string_view kLegacyLibrary = "midi-library";  // moved into kSavedMidi
inline constexpr std::string_view kYoutubeAudio = "youtube-audio";  // <video id>/audio.wav
}  // namespace store_layout

namespace store_errors {
inline constexpr std::string_view kCacheDirUnavailable = "Cache dir unavailable: ";
inline constexpr std::string_view kCannotMigrateLibrary = "Cannot migrate MIDI library: ";
inline constexpr std::string_view kCannotCreateSavedDir = "Cannot create saved dir: ";
inline constexpr std::string_view kCannotMigrate = "Cannot migrate ";  // then "{path}: {reason}"
inline constexpr std::string_view kSavedTempCreateFailed = "Saved MIDI temp create failed: ";
inline constexpr std::string_view kSavedTempWriteFailed = "Saved MIDI temp write failed: ";
inline constexpr std::string_view kSavedRenameFailed = "Saved MIDI rename failed: ";
inline constexpr std::string_view kSidecarEncode = "Sidecar encode: ";
}  // namespace store_errors

inline constexpr WriteErrorTexts kSavedFileWriteTexts{
    store_errors::kSavedTempCreateFailed, store_errors::kSavedTempWriteFailed, store_errors::kSavedRenameFailed};

// "midi-saved" under the application cache directory (not created here).
// Completes the move of the legacy folder "midi-library" into it on every
// call, moving only regular files; links found on the way are dropped as
// links, never followed. Calls in this process run one at a time. The first
// call of a run also removes the temporary files ("*.partial") that saves
// killed midway left in the source folders.
Result<std::filesystem::path> saved_midi_root();

// Makes `dir` (with missing parents) a folder of its own: an existing link,
// even one to a folder, or another file of that name is refused with
// kCannotCreateSavedDir, so the library never writes through a link.
Result<void> make_real_dir(const std::filesystem::path& dir);

// The title to show for a saved file: the trimmed title, or the id when the
// title is empty or only repeats a machine-made stem ("<id>__<engine>").
std::string resolve_display_title(std::string_view title, std::string_view id, std::string_view file_stem);

// write_file_atomic with the saved files' error texts.
Result<void> write_saved_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Result<void> write_saved_file(const std::filesystem::path& path, std::string_view bytes);

// JSON with a two-space indent, object members in ascending byte order of
// their keys, no final newline, through write_saved_file. A value that
// cannot be serialised (text that is not UTF-8) gives kSidecarEncode.
Result<void> write_json_pretty(const std::filesystem::path& path, const nlohmann::json& value);

// The member "engineId" of a sidecar record, added as null when missing; a
// null record first becomes an empty object. The record must be an object
// or null (nlohmann::json::type_error otherwise).
nlohmann::json& engine_id_entry(nlohmann::json& record);

}  // namespace keyloft
