#pragma once
// The application cache directory, its layout, and plain file helpers (sizes,
// the atomic whole-file writer, safe names). The saved library's own
// knowledge lives in library_store/. All helpers block; call them from pool
// work (Runtime::run_blocking).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "keyloft/product.hpp"
#include "lib/result.hpp"
#include "lib/user_dirs.hpp"

namespace keyloft {

// The application identifier the cache directory is named after.
inline constexpr std::string_view kAppIdentifier = product::kIdentifier;

// Folders under the application cache directory. None is created at start-up;
// each command creates what it writes into.
namespace cache_layout {
// (the saved library's and the video cache's folders: library_store/store.hpp)
inline constexpr std::string_view kAmtEngines = "amt-engines";  // transkun/ model files
inline constexpr std::string_view kUpdates = "updates";         // downloaded update files
}  // namespace cache_layout

// The user's cache directory: XDG_CACHE_HOME when it is an absolute path,
// else ".cache" in the home directory (HOME, else the account's record).
Result<std::filesystem::path> user_cache_dir();

// user_cache_dir() joined with kAppIdentifier; resolved anew on every call.
Result<std::filesystem::path> app_cache_dir();

// Bytes under a path, symbolic links followed, saturating at 2^64-1. A
// missing or unreadable path counts 0; each folder is counted once, so
// cycles of links end.
std::uint64_t dir_size_bytes(const std::filesystem::path& path);

// The temporary file write_file_atomic uses for `path`: the extension
// replaced by "partial" ("a.mid" and "a.json" share "a.partial"); a name
// without an extension (or a dot-file) gets ".partial" appended.
std::filesystem::path partial_path_for(const std::filesystem::path& path);

// A new, empty file at `path`, open for writing (close-on-exec): whatever
// had that name before (a stale temporary file, a symbolic or hard link to a
// file elsewhere) is removed first, never opened, and the file is created
// exclusively without following links. The descriptor, or -1 with errno set.
int create_fresh_file(const std::filesystem::path& path, unsigned mode = 0666);

// A new, empty file with a short hidden unique name beside `target`
// (".kl-<16 hex digits>.partial"), created exclusively without following
// links; its path goes to `temp`. The descriptor, or -1 with errno set.
int create_unique_temp_beside(const std::filesystem::path& target, std::filesystem::path& temp, unsigned mode = 0666);

// The caller's error texts for write_file_atomic: each is followed by the
// system's reason (`reason`, the plain system text unless given).
struct WriteErrorTexts {
  std::string_view create;  // the temporary file could not be created
  std::string_view write;   // writing or flushing it failed
  std::string_view rename;  // it could not replace the path; it is removed
  std::string (*reason)(int error) = nullptr;
};

// How write_file_atomic names its temporary file and treats the old one.
struct AtomicWriteOptions {
  // false: partial_path_for(path), shared by writers of the same path, which
  // take turns, and left in place after a failed write. true: a short hidden
  // unique name beside the path (a long target name still fits), removed on
  // every failure.
  bool unique_temp = false;
  // A replaced regular file keeps its permission bits, but never setuid,
  // setgid or sticky.
  bool keep_mode = false;
};

// Writes the bytes to a temporary file beside the path (create_fresh_file or
// create_unique_temp_beside, so a stale temporary file or link is never
// written through), flushes them to disk and renames the file onto the path,
// so a failed write never leaves a half-written file in place of the old
// one. A failed flush counts as a failed write.
Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                               const WriteErrorTexts& texts, AtomicWriteOptions options = {});
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, const WriteErrorTexts& texts,
                               AtomicWriteOptions options = {});

// The same into the folder open as `dir_fd` (open_folder_beneath) under
// `name`, one file name: the temporary file, the flush and the rename all
// act on that folder, so a folder on the way that is swapped for a link
// meanwhile changes nothing. A `name` with a "/" (or "", ".", "..") is
// refused with texts.create and EINVAL's reason.
Result<void> write_file_atomic_at(int dir_fd, const std::string& name, std::span<const std::uint8_t> bytes,
                                  const WriteErrorTexts& texts, AtomicWriteOptions options = {});

// The folder at `relative` below the folder open as `root_fd`, reached
// without following any symbolic link and without leaving `root_fd`'s folder
// (an absolute path or any ".." is refused); "" or "." opens that folder
// itself. Opened as a path handle (O_PATH, close-on-exec), good
// for the *at calls. The descriptor, or -1 with errno: ELOOP when a link
// stands on the way, EXDEV when the path leaves the folder, else the
// system's. Uses openat2 where the kernel has it, else
// open_folder_by_components.
int open_folder_beneath(int root_fd, const std::filesystem::path& relative);

// The same one name at a time, each opened as a folder without following a
// link: the way for kernels without openat2.
int open_folder_by_components(int root_fd, const std::filesystem::path& relative);

// One file or folder name from an id: ASCII letters, digits, "-", "_" and
// "." stay, every other character (a multi-byte one too) becomes "_"; cut
// to 180 characters; "." and ".." become "_" and "__". No trimming.
std::string sanitize_path_component(std::string_view text);

// Removes the file when its metadata can be read (links followed); every
// error is ignored.
void remove_file_if_exists(const std::filesystem::path& path) noexcept;

// The whole file's bytes, or none when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Opens the regular file `relative` below the folder `base` for reading
// (close-on-exec; a FIFO never holds up the open), following no symbolic
// link at any step below `base`: base itself may lie behind links (a cache
// folder on another disk), nothing under it may. `relative` must be a plain
// relative path (no "..", no root). The descriptor, or -1 with errno set
// (ELOOP for a link on the way, EINVAL for an unfit path or what is not a
// regular file).
int open_regular_file_beneath(const std::filesystem::path& base, const std::filesystem::path& relative);

// An open file's bytes from its current position: none when there are more
// than `max_bytes` or a read fails. Never reads past `max_bytes` + 1.
std::optional<std::string> read_open_file(int fd, std::size_t max_bytes);

// The bytes of a small regular file: none for a link, FIFO, device or
// folder, for a file longer than `max_bytes`, or when it cannot be read.
// Never waits for a writer of a FIFO and never reads past `max_bytes` + 1.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace keyloft
