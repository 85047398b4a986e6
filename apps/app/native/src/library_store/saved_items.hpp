#pragma once
// The saved library on disk: under "midi-saved", one folder per source, each
// song a ".mid" file named from its sanitised id (and engine id), beside it
// its sidecar record (".json") and, while a write runs, the shared temporary
// file (".partial"). Item paths, reading an item back, the plausibility test,
// the search sidecar, and finding the file that holds a given item. Used by
// the library commands, catalogue saving and the per-video cache. Blocking
// file work: call from pool work (catalogue saving calls it inline).
//
// Error texts: "Cannot create saved dir: {}", "Saved MIDI stat failed: {}",
// "Saved MIDI read failed: {}", and those of saved_midi_root and
// write_json_pretty.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "lib/keyed_mutex.hpp"
#include "lib/result.hpp"

namespace keyloft::library {

// The sources, in the order the list scans them.
inline constexpr std::array<std::string_view, 5> kSources = {"bitmidi", "archive", "local", "recorded", "youtube"};
inline constexpr std::string_view kYoutubeSource = "youtube";
bool is_library_source(std::string_view source);

// The item path of (source, id, engine id) in the source's folder, which is
// created: "<id>.mid", or "<id>__<engine>.mid" for a non-empty engine id,
// both parts through sanitize_path_component.
Result<std::filesystem::path> saved_item_path(std::string_view source, std::string_view id,
                                              std::optional<std::string_view> engine_id);
Result<std::filesystem::path> saved_youtube_item_path(std::string_view id, std::optional<std::string_view> engine_id);

// The file that holds (source, id, engine id), for reading and for writing.
// Writers use claim_saved_item instead. A file is the item's only when its
// sidecar names the id, or when it has no sidecar and its name is the id's
// own as it stands ("<id>.mid", "<id>__<engine>.mid"): a file whose name
// only looks alike ("My_Song.mid" for "My Song", "___.mid" for "где") is
// never taken. Distinct ids can sanitise to one name (two titles in another
// script of the same length): an id whose plain name is taken lives under
// the plain stem with "~" and 8 hex digits of the id's SHA-256 appended, and
// when that is taken too (tags clash) under "~<tag>-2", "~<tag>-3", ...
// Without a file of its own the answer is the first free name of these. A
// plainly named file whose extension differs only in letter case
// ("Song.MID") is found too; only regular files count, never links. Creates
// the source folder (a real folder: a link is refused).
Result<std::filesystem::path> locate_saved_item(std::string_view source, std::string_view id,
                                                std::optional<std::string_view> engine_id);

// locate_saved_item with the turn on the item's plain name held until the
// claim goes: the choice between the plain and the tagged names and the
// writes of the item and its sidecar that follow are one step for every id
// that sanitises to that name, so concurrent saves never share a file.
// `found`: the path holds the item now (false: a free name for it).
struct SavedItemClaim {
  std::filesystem::path path;
  bool found = false;
  KeyedMutex::Guard turn;
};
Result<SavedItemClaim> claim_saved_item(std::string_view source, std::string_view id,
                                        std::optional<std::string_view> engine_id);

// Which write of an item file this is (its inode, size and modification
// time): the list hands it out, and a delete of what the list showed
// removes nothing once a new save has replaced the file.
std::string item_revision(const struct stat& st);
std::optional<std::string> item_revision(const std::filesystem::path& path);

// Writes the sidecar (through `write_sidecar`), then the item's bytes: a
// save stopped between the two leaves the old item, or none, beside a
// sidecar naming this id, never an item file without its record.
Result<void> write_saved_item(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                              const std::function<Result<void>()>& write_sidecar);

// The item's bytes; nullopt when there is no regular file (a link, FIFO or
// device is none, and is never opened for reading), and (after
// removing it) when the file is empty or not plausible.
Result<std::optional<std::vector<std::uint8_t>>> read_saved_midi_file(const std::filesystem::path& path);

// Non-empty and not an HTML page (judged on the first 64 bytes).
bool is_plausible_midi(std::span<const std::uint8_t> bytes);

struct SearchSidecar {
  std::optional<std::string> engine_id;
  std::optional<std::string> id;
  std::optional<std::uint64_t> opened_at;
  std::optional<std::string> source;
  std::optional<std::string> title;
};

// The sidecar path of an item: its extension replaced by "json".
std::filesystem::path sidecar_path_for(const std::filesystem::path& item_path);

// nullopt when the file is missing or unreadable, is not exactly one JSON
// object, has a member twice, or a member of the wrong type.
std::optional<SearchSidecar> read_search_sidecar(const std::filesystem::path& sidecar_path);
std::optional<SearchSidecar> parse_search_sidecar(std::string_view text);

// Writes {engineId, id, openedAt = now, source, title} beside the item. The
// title is trimmed; a blank or missing one becomes the item's file stem.
Result<void> write_search_sidecar(const std::filesystem::path& item_path, std::string_view source, std::string_view id,
                                  std::optional<std::string_view> title, std::optional<std::string_view> engine_id);

// One item of the library: its source folder, its id and its file.
struct SavedItem {
  std::string source;
  std::string id;
  std::filesystem::path path;
};

// Marks the item as opened now in its sidecar record: the video record for
// the "youtube" source (its title kept), the search record for the others
// (its title and engine kept; the request's engine when it names none).
Result<void> mark_opened(const SavedItem& item, std::optional<std::string_view> engine_id);

// "<id>__<engine>" -> (id, engine) at the first "__" when both parts are
// non-empty; otherwise (stem, none).
std::pair<std::string, std::optional<std::string>> split_saved_stem(std::string_view stem);

// Modification time in milliseconds since the epoch; 0 when unknown.
std::uint64_t file_mtime_millis(const std::filesystem::path& path);

// The file name as text, or "saved.mid" when it is not valid UTF-8.
std::string payload_file_name(const std::filesystem::path& path);

}  // namespace keyloft::library
