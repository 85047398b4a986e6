#pragma once
// The saved library's operations behind the library commands: list (newest
// first), open (marks the item as opened), delete, export, and the imports
// of MIDI bytes made by the pages (a file from the device or a transcription
// of one: "local"; a free-play recording: "recorded"). Blocking file work:
// the commands run these on the blocking pool.
//
// Error texts: "Missing saved item id", "Unknown library source: {}",
// "Saved MIDI not found", "Missing {local|recorded} MIDI id",
// "Invalid MIDI base64: {}", "File is not a MIDI (empty or HTML)", and
// those of the store (library_store/saved_items.hpp) passed up unchanged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace keyloft::library {

struct SavedMidiItem {
  std::string source;
  std::string id;
  std::string title;
  std::optional<std::string> engine_id;
  std::uint64_t opened_at = 0;
  std::string file_name;
  // Which write of the file was listed (item_revision): what a delete checks.
  std::string revision;
};

struct SavedMidiPayload {
  std::vector<std::uint8_t> bytes;
  std::string file_name;
  bool from_cache = false;
};

struct SavedMidiExport {
  std::vector<std::uint8_t> bytes;
  std::string suggested_file_name;
};

// Every ".mid" file (any letter case) of the five source folders with what
// its sidecar says; the root's errors only.
Result<std::vector<SavedMidiItem>> list_saved();
// Stable, larger openedAt first.
void sort_saved_items_newest_first(std::vector<SavedMidiItem>& items);

Result<SavedMidiPayload> open_saved(std::string_view source, std::string_view id,
                                    std::optional<std::string_view> engine_id);
struct SavedMidiDeleteResult {
  // How many of the item file, its sidecar and its temporary file were removed.
  std::uint64_t removed_files = 0;
  // The item was saved again after it was listed: nothing was removed.
  bool replaced = false;
};
// Removes the item's files. With the revision the list gave, only that very
// file goes: a save of the same id since then keeps its song.
Result<SavedMidiDeleteResult> delete_saved(std::string_view source, std::string_view id,
                                           std::optional<std::string_view> engine_id,
                                           std::optional<std::string_view> revision = std::nullopt);
Result<SavedMidiExport> export_saved(std::string_view source, std::string_view id,
                                     std::optional<std::string_view> engine_id, std::optional<std::string_view> title);

// A file name for the user's folders: the title (else the id, else "saved")
// with " % * / : < > ? \ | replaced by "_", ending in ".mid".
std::string export_file_name(std::string_view title, std::string_view id);

// source: "local" or "recorded".
Result<SavedMidiPayload> import_midi_bytes(std::string_view source, std::string_view id,
                                           std::optional<std::string_view> title, std::string_view base64,
                                           std::optional<std::string_view> engine_id);

}  // namespace keyloft::library
