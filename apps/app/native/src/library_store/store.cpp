#include "library_store/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include "lib/text.hpp"
#include "library_store/saved_items.hpp"

namespace keyloft {

namespace fs = std::filesystem;

namespace {

bool is_id_tail_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string_view strip_midi_extension(std::string_view title) {
  for (std::string_view ext : {".mid", ".MID", ".midi", ".MIDI"}) {
    if (title.size() >= ext.size() && title.substr(title.size() - ext.size()) == ext)
      return title.substr(0, title.size() - ext.size());
  }
  return title;
}

// Entries looked at per source folder when clearing temporary files: a
// library far larger than any real one is cleared in part, never for long.
constexpr int kSweepEntries = 200'000;

// Removes the temporary files ("<stem>.partial") that saves stopped midway
// (the program killed) left in the source folders. Only names in the folders
// themselves; a link is removed as a link, never followed; folders that are
// links are passed over.
void clear_stale_partials(const fs::path& root) {
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return;
  for (std::string_view source : library::kSources) {
    const int fd = ::openat(root_fd, std::string(source).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      continue;
    }
    int seen = 0;
    while (dirent* entry = ::readdir(dir)) {
      if (++seen > kSweepEntries) break;
      const std::string_view name = entry->d_name;
      if (!name.ends_with(".partial")) continue;
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
  }
  ::close(root_fd);
}

Result<fs::path> migrated_root() {
  auto cache = app_cache_dir();
  if (!cache) return Err{std::string(store_errors::kCacheDirUnavailable) + cache.error()};
  const fs::path legacy = *cache / store_layout::kLegacyLibrary;
  const fs::path root = *cache / store_layout::kSavedMidi;

  // A link is moved or dropped as a link, never followed: a legacy folder
  // (or a source folder in it) that is a link to the user's own folders
  // would otherwise pour them into the library, or the library into them.
  std::error_code ec;
  const auto legacy_status = fs::symlink_status(legacy, ec);
  if (!fs::exists(legacy_status)) return root;
  if (fs::is_symlink(legacy_status)) {
    fs::remove(legacy, ec);
    return root;
  }
  if (!fs::exists(fs::status(root, ec))) {
    for (const char* name : {"bitmidi", "archive", "youtube"})
      if (fs::is_symlink(fs::symlink_status(legacy / name, ec))) fs::remove(legacy / name, ec);
    fs::rename(legacy, root, ec);
    if (ec) return Err{std::string(store_errors::kCannotMigrateLibrary) + ec.message()};
    return root;
  }

  if (auto made = make_real_dir(root); !made) return Err{made.error()};
  for (const char* name : {"bitmidi", "archive", "youtube"}) {
    const fs::path from = legacy / name;
    if (!fs::is_directory(fs::symlink_status(from, ec))) continue;
    const fs::path to = root / name;
    if (auto made = make_real_dir(to); !made) return Err{made.error()};
    fs::directory_iterator it(from, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code entry_ec;
      // Links and other non-files stay behind and go with the legacy folder.
      if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
      const fs::path target = to / it->path().filename();
      if (fs::exists(fs::symlink_status(target, entry_ec))) {
        fs::remove(it->path(), entry_ec);  // the library's copy wins
        continue;
      }
      fs::rename(it->path(), target, entry_ec);
      if (entry_ec)
        return Err{std::string(store_errors::kCannotMigrate) + it->path().string() + ": " + entry_ec.message()};
    }
    fs::remove(from, ec);  // only when empty
  }
  fs::remove_all(legacy, ec);  // removes links, never what they name
  return root;
}

}  // namespace

Result<fs::path> saved_midi_root() {
  // Two first calls at once would otherwise race through the same moves.
  static std::mutex migration;
  std::lock_guard lock(migration);
  auto root = migrated_root();
  // Every save of the library passes here before it writes: the first call
  // of the run clears what killed saves of earlier runs left, before any save
  // of this run can have begun one.
  static std::set<fs::path> cleared;
  if (root && cleared.insert(*root).second) clear_stale_partials(*root);
  return root;
}

Result<void> make_real_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    const int error = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return Err{std::string(store_errors::kCannotCreateSavedDir) + std::generic_category().message(error)};
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err{std::string(store_errors::kCannotCreateSavedDir) + ec.message()};
  return {};
}

std::string resolve_display_title(std::string_view title_in, std::string_view id_in, std::string_view stem_in) {
  const std::string_view title = trim(title_in);
  const std::string_view id = trim(id_in);
  const std::string_view stem = trim(stem_in);

  if (title.empty()) return std::string(id.empty() ? stem : id);
  const std::string_view base = strip_midi_extension(title);
  if (!stem.empty() && stem.find("__") != std::string_view::npos && (title == stem || base == stem))
    return std::string(id.empty() ? title : id);
  if (!id.empty() && base.size() > id.size() + 2 && base.substr(0, id.size()) == id && base.find("__") == id.size()) {
    std::string_view rest = base.substr(id.size() + 2);
    bool machine_made = true;
    for (char c : rest) machine_made = machine_made && is_id_tail_char(c);
    if (machine_made) return std::string(id);
  }
  return std::string(title);
}

Result<void> write_saved_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_file_atomic(path, bytes, kSavedFileWriteTexts);
}

Result<void> write_saved_file(const fs::path& path, std::string_view bytes) {
  return write_file_atomic(path, bytes, kSavedFileWriteTexts);
}

Result<void> write_json_pretty(const fs::path& path, const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return Err{std::string(store_errors::kSidecarEncode) + e.what()};
  }
  return write_file_atomic(path, std::string_view(text), kSavedFileWriteTexts);
}

nlohmann::json& engine_id_entry(nlohmann::json& record) {
  if (record.is_null()) record = nlohmann::json::object();
  return record["engineId"];
}

}  // namespace keyloft
