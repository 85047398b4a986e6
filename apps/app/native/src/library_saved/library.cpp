/*
 * Lists, opens, deletes, exports and imports the saved MIDI files under the saved-MIDI root, one
 * folder per source in kSources. Every per-item operation goes through resolve_saved_item, which
 * normalises source and id and asks the store's claim_saved_item for the item's path, whether that
 * file exists, and a turn on its name that stays held while the caller reads or removes files. The
 * list takes no turn: it scans each folder through an open directory descriptor and fills title,
 * id, engine and opened time from each file's sidecar. Imports check the bytes before claiming a
 * name, then write the file and its sidecar through write_saved_item.
 */
#include "library_store/store.hpp"
#include "library_saved/library.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "lib/files.hpp"
#include "library_store/store.hpp"
#include "lib/text.hpp"
#include "library_store/saved_items.hpp"
#include "library_store/youtube_sidecar.hpp"

namespace keyloft::library {

namespace fs = std::filesystem;

namespace {

// Only the last four bytes are compared, with ASCII lowered, so "Song.MID" matches while "x.midi"
// and names shorter than four bytes never do.
bool ends_with_mid_nocase(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".mid";
}

// An empty sidecar string counts as absent, so a blank field never replaces what the file's stem
// gave.
std::optional<std::string_view> non_empty(const std::optional<std::string>& text) {
  if (text && !text->empty()) return std::string_view(*text);
  return std::nullopt;
}

// Id and engine start from split_saved_stem on the stem, and the sidecar may override them.
// YouTube items pass the file path to read_youtube_sidecar and get their title from
// resolve_display_title. Other sources read the sidecar beside the file and fall back to the id as
// title. Without a sidecar, or without opened_at in it, the file's modification time stands in as
// the opened time.
SavedMidiItem describe(std::string_view folder, const fs::path& path, std::string file_name, std::string_view stem,
                       const struct stat& st) {
  auto [id, engine] = split_saved_stem(stem);
  SavedMidiItem item{std::string(folder), id, id, engine, 0, std::move(file_name), item_revision(st)};
  if (folder == kYoutubeSource) {
    std::string title;
    if (auto sidecar = read_youtube_sidecar(path)) {
      if (auto v = non_empty(sidecar->video_id)) item.id = *v;
      if (auto e = non_empty(sidecar->engine_id)) item.engine_id = std::string(*e);
      title = sidecar->title.value_or("");
      item.opened_at = sidecar->opened_at ? *sidecar->opened_at : file_mtime_millis(path);
    } else {
      item.opened_at = file_mtime_millis(path);
    }
    item.title = resolve_display_title(title, item.id, stem);
    return item;
  }
  if (auto sidecar = read_search_sidecar(sidecar_path_for(path))) {
    if (auto v = non_empty(sidecar->id)) item.id = *v;
    // Unlike the id, the engine is replaced outright: a missing or empty sidecar engine clears the
    // one the stem gave.
    item.engine_id = non_empty(sidecar->engine_id) ? sidecar->engine_id : std::nullopt;
    // A title of only whitespace counts as missing, so the row shows the id.
    item.title = sidecar->title && !trim(*sidecar->title).empty() ? *sidecar->title : item.id;
    item.opened_at = sidecar->opened_at ? *sidecar->opened_at : file_mtime_millis(path);
    // A non-empty source in the sidecar overrides the folder the file was found in.
    if (auto s = non_empty(sidecar->source)) item.source = *s;
  } else {
    item.title = item.id;
    item.opened_at = file_mtime_millis(path);
  }
  return item;
}

// Only regular files inside the library are items: a source folder that is
// a link, and entries that are links, FIFOs or devices, are passed over.
void scan_folder(const fs::path& root, std::string_view folder, std::vector<SavedMidiItem>& items) {
  const fs::path dir = root / std::string(folder);
  // O_NOFOLLOW makes the open fail when the folder itself is a link, and O_DIRECTORY when it is
  // not a directory. Either failure, like a missing folder, silently adds nothing.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return;
  // On success fdopendir owns dir_fd and closedir releases it, so only this failure path closes
  // the descriptor by hand.
  DIR* d = ::fdopendir(dir_fd);
  if (d == nullptr) {
    ::close(dir_fd);
    return;
  }
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = dir / name;
    struct stat st {};
    // Entries are checked relative to the directory already opened, not by resolving the path
    // again, and links are not followed.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // Names that are not valid UTF-8 are skipped, as are non-".mid" files such as sidecars and
    // temporary files.
    if (!is_valid_utf8(name) || !ends_with_mid_nocase(name)) continue;
    const std::string stem = path.stem().string();
    items.push_back(describe(folder, path, name, stem, st));
  }
  ::closedir(d);
}

// The item's path with the turn on its name held while the caller works on it.
struct Resolved {
  std::string source;
  std::string id;
  fs::path path;
  bool found = false;
  // Moved out of the claim: the name stays locked for as long as this Resolved lives, which is
  // until the calling operation returns.
  KeyedMutex::Guard turn;
};

Result<Resolved> resolve_saved_item(std::string_view source, std::string_view id,
                                    std::optional<std::string_view> engine_id) {
  // The source is trimmed and lowered, so " LOCAL " becomes "local"; the id is only trimmed and
  // keeps its case.
  std::string src = lower_case(trim(source));
  std::string item_id(trim(id));
  if (item_id.empty()) return Err{"Missing saved item id"};
  if (!is_library_source(src)) return Err{"Unknown library source: " + src};
  if (engine_id && engine_id->empty()) engine_id.reset();
  auto claim = claim_saved_item(src, item_id, engine_id);
  if (!claim) return Err{claim.error()};
  return Resolved{std::move(src), std::move(item_id), std::move(claim->path), claim->found, std::move(claim->turn)};
}

}  // namespace

void sort_saved_items_newest_first(std::vector<SavedMidiItem>& items) {
  // stable_sort keeps scan order among equal opened times: kSources order, then readdir order
  // within a folder.
  std::stable_sort(items.begin(), items.end(),
                   [](const SavedMidiItem& a, const SavedMidiItem& b) { return a.opened_at > b.opened_at; });
}

Result<std::vector<SavedMidiItem>> list_saved() {
  auto root = saved_midi_root();
  if (!root) return Err{root.error()};
  std::vector<SavedMidiItem> items;
  // A folder that cannot be opened is skipped, so only the root's failure becomes an error.
  for (std::string_view folder : kSources) scan_folder(*root, folder, items);
  sort_saved_items_newest_first(items);
  return items;
}

Result<SavedMidiPayload> open_saved(std::string_view source, std::string_view id,
                                    std::optional<std::string_view> engine_id) {
  auto item = resolve_saved_item(source, id, engine_id);
  if (!item) return Err{item.error()};
  auto bytes = read_saved_midi_file(item->path);
  if (!bytes) return Err{bytes.error()};
  // The outer Result carries read errors; an empty value inside means no file at the resolved
  // path.
  if (!*bytes) return Err{"Saved MIDI not found"};
  // resolve_saved_item dropped an empty engine only on its own copy, so it is dropped again here
  // before mark_opened.
  if (engine_id && engine_id->empty()) engine_id.reset();
  // Marking the item as opened may fail (a read-only library still opens).
  (void)mark_opened(SavedItem{item->source, item->id, item->path}, engine_id);
  return SavedMidiPayload{std::move(**bytes), payload_file_name(item->path), true};
}

Result<SavedMidiDeleteResult> delete_saved(std::string_view source, std::string_view id,
                                           std::optional<std::string_view> engine_id,
                                           std::optional<std::string_view> revision) {
  auto item = resolve_saved_item(source, id, engine_id);
  if (!item) return Err{item.error()};
  // Only the item's own file, never a look-alike's; a free name holds nothing of it.
  if (!item->found) return SavedMidiDeleteResult{};
  // A non-empty revision that differs from the current file's means the item was written again
  // after it was listed; nothing is removed and replaced is set. An empty revision skips the
  // check.
  if (revision && !revision->empty() && item_revision(item->path) != *revision) return SavedMidiDeleteResult{0, true};
  SavedMidiDeleteResult result;
  // Each of the three paths counts only if its removal succeeded, so an item without a sidecar
  // reports 1.
  for (const fs::path& path : {item->path, sidecar_path_for(item->path), partial_path_for(item->path)}) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) continue;  // a link goes as a link
    if (fs::remove(path, ec) && !ec) ++result.removed_files;
  }
  return result;
}

// Example: the title "AC/DC: Back?" becomes "AC_DC_ Back_.mid". A blank title falls back to the
// trimmed id, and a blank id to "saved". Only the ten listed characters are replaced.
std::string export_file_name(std::string_view title, std::string_view id) {
  std::string base(trim(title));
  if (base.empty()) base = trim(id);
  for (char& c : base) {
    switch (c) {
      case '"':
      case '%':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  if (base.empty()) base = "saved";
  // A name that already ends in ".mid" in any case is kept, so "Song.MID" stays as it is, while
  // "x.midi" becomes "x.midi.mid".
  return ends_with_mid_nocase(base) ? base : base + ".mid";
}

Result<SavedMidiExport> export_saved(std::string_view source, std::string_view id,
                                     std::optional<std::string_view> engine_id, std::optional<std::string_view> title) {
  auto item = resolve_saved_item(source, id, engine_id);
  if (!item) return Err{item.error()};
  auto bytes = read_saved_midi_file(item->path);
  if (!bytes) return Err{bytes.error()};
  if (!*bytes) return Err{"Saved MIDI not found"};
  std::optional<std::string> stored;
  if (item->source == kYoutubeSource) {
    if (auto s = read_youtube_sidecar(item->path)) stored = s->title;
  } else if (auto s = read_search_sidecar(sidecar_path_for(item->path))) {
    stored = s->title;
  }
  std::string name;
  // A non-blank title from the caller wins, then the stored title. A stored title that is blank
  // still ends up as the id inside export_file_name.
  if (title && !trim(*title).empty()) {
    name = trim(*title);
  } else if (stored) {
    name = *stored;
  } else {
    name = item->id;
  }
  return SavedMidiExport{std::move(**bytes), export_file_name(name, item->id)};
}

Result<SavedMidiPayload> import_midi_bytes(std::string_view source, std::string_view id,
                                           std::optional<std::string_view> title, std::string_view base64,
                                           std::optional<std::string_view> engine_id) {
  const std::string item_id(trim(id));
  if (item_id.empty()) return Err{"Missing " + std::string(source) + " MIDI id"};
  auto bytes = decode_base64_strict(trim(base64));
  if (!bytes) return Err{"Invalid MIDI base64: " + bytes.error()};
  // The bytes are checked before any name is claimed, so a rejected import never reaches the
  // store.
  if (!is_plausible_midi(*bytes)) return Err{"File is not a MIDI (empty or HTML)"};
  std::optional<std::string_view> engine;
  // The engine is trimmed, and a blank one counts as none.
  if (engine_id && !trim(*engine_id).empty()) engine = trim(*engine_id);
  auto claim = claim_saved_item(source, item_id, engine);
  if (!claim) return Err{claim.error()};
  std::string_view shown = title && !trim(*title).empty() ? trim(*title) : std::string_view(item_id);
  // The sidecar is written by the callback that write_saved_item runs; that function's error text
  // is passed up unchanged.
  auto written = write_saved_item(claim->path, *bytes,
                                  [&] { return write_search_sidecar(claim->path, source, item_id, shown, engine); });
  if (!written) return Err{written.error()};
  // from_cache is false because these bytes were just written, whereas open_saved answers true.
  return SavedMidiPayload{std::move(*bytes), payload_file_name(claim->path), false};
}

}  // namespace keyloft::library
