/*
 * Provides file helpers: the cache directory, folder sizes, atomic writes, folder opening that
 * refuses symbolic links and parent steps, and size-bounded reads of regular files. Both
 * atomic-write entry points run write_atomic_in, which writes a temporary file, flushes it and
 * renames it over the target. Within the process, writers of the same shared temporary name take
 * turns through one TempFileTurns; with unique_temp each writer gets a random hidden name and
 * takes no turn. Folder opening tries openat2 first and, once the kernel reports ENOSYS, always
 * walks one component at a time.
 */
#include "lib/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <random>
#include <fstream>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/numeric.hpp"
#include "lib/text.hpp"
#include "lib/user_dirs.hpp"

namespace keyloft {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

// ---- temporary-file turns -------------------------------------------------

// One lock per temporary path that some writer of this process is using;
// an entry goes away with its last user.
class TempFileTurns {
 public:
  // users counts the Turns that hold or wait for this entry; the mutex is the turn itself.
  struct Entry {
    std::mutex mutex;
    std::size_t users = 0;
  };

  // Holds the turn for one temporary path for its lifetime.
  class Turn {
   public:
    // key_ is declared before entry_, so it is set when acquire(key_) runs. acquire counts this
    // Turn under the map lock before it waits on the entry's mutex, so the entry cannot be erased
    // while it waits.
    Turn(TempFileTurns& turns, std::string key) : turns_(turns), key_(std::move(key)), entry_(turns_.acquire(key_)) {
      entry_->mutex.lock();
    }
    // Unlock comes before release because release may destroy the entry along with its mutex.
    ~Turn() {
      entry_->mutex.unlock();
      turns_.release(key_);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    TempFileTurns& turns_;
    std::string key_;
    Entry* entry_;
  };

 private:
  // Entries sit behind unique_ptr so an Entry, which holds an immovable mutex, keeps its address
  // when the map rehashes.
  Entry* acquire(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_unique<Entry>();
    ++slot->users;
    return slot.get();
  }
  void release(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && --it->second->users == 0) entries_.erase(it);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

TempFileTurns& temp_file_turns() {
  static TempFileTurns turns;
  return turns;
}

// Makes spellings of one path share a key. Example with working folder /tmp: "sub/../f.partial"
// gives "/tmp/f.partial". If absolute fails, the path as given is normalized instead.
std::string turn_key(const fs::path& temp) {
  std::error_code ec;
  fs::path absolute = fs::absolute(temp, ec);
  return (ec ? temp : absolute).lexically_normal().string();
}

}  // namespace

// ---- cache directory ------------------------------------------------------

Result<fs::path> user_cache_dir() {
  // Only an absolute XDG_CACHE_HOME is used; an empty or relative value falls back to the home
  // directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  auto home = home_dir();
  if (!home) return Err{"no cache directory: XDG_CACHE_HOME is not an absolute path and no home directory is known"};
  return *home / ".cache";
}

Result<fs::path> app_cache_dir() {
  auto base = user_cache_dir();
  if (!base) return Err{base.error()};
  return *base / kAppIdentifier;
}

// ---- sizes ----------------------------------------------------------------

std::uint64_t dir_size_bytes(const fs::path& path) {
  // Depth-first walk with an explicit stack. stat follows links, so a link counts as its target.
  // (device, inode) pairs stop a folder from being walked twice, and so stop loops. Entries that
  // cannot be stat'ed or opened are skipped, and only regular files add to the total.
  // saturating_add caps the sum instead of letting it wrap.
  std::uint64_t total = 0;
  auto add = [&](std::uint64_t n) { total = saturating_add(total, n); };

  std::set<std::pair<dev_t, ino_t>> seen_folders;
  std::vector<std::string> pending{path.string()};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      add(static_cast<std::uint64_t>(st.st_size));
      continue;
    }
    if (!seen_folders.emplace(st.st_dev, st.st_ino).second) continue;
    DIR* dir = ::opendir(current.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = current;
      // Avoids a doubled slash when the starting path already ends in '/'.
      if (child.empty() || child.back() != '/') child.push_back('/');
      child.append(name);
      pending.push_back(std::move(child));
    }
    ::closedir(dir);
  }
  return total;
}

// ---- atomic writes --------------------------------------------------------

fs::path partial_path_for(const fs::path& path) {
  // "song.mid" gives "song.partial" and "notes" gives "notes.partial", so targets differing only
  // in extension share one temporary name and therefore one turn.
  fs::path temp = path;
  temp.replace_extension("partial");
  return temp;
}

namespace {

// `name` in the folder `dir` (AT_FDCWD: `name` is a whole path).
int open_exclusive(int dir, const std::string& name, unsigned mode) {
  // O_EXCL fails with EEXIST on anything already there, a dangling link included, so this never
  // opens an existing file.
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int create_fresh_in(int dir, const std::string& name, unsigned mode) {
  // Removing the name first drops a link itself, never the file it names; a
  // name that reappears in between (another process) is removed again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // A missing name is fine; any other unlink failure returns -1 with its errno.
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    const int fd = open_exclusive(dir, name, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// A hidden unique name starting with `prefix` (a folder with its "/", or "").
int create_unique_in(int dir, const std::string& prefix, std::string& temp, unsigned mode) {
  // The tag is 16 hex digits from two draws, for example prefix "dir/" gives "dir/.kl-<16
  // hex>.partial". temp keeps the last name tried even when every attempt fails.
  std::random_device rd;
  for (int attempt = 0; attempt < 8; ++attempt) {
    char tag[20];
    std::snprintf(tag, sizeof tag, "%08x%08x", rd(), rd());
    temp = prefix + ".kl-" + tag + ".partial";
    const int fd = open_exclusive(dir, temp, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Where one atomic write happens: `target` and the shared temporary name
// relative to `dir`, the unique temporary names starting with `prefix`, and
// the key its turn on the shared temporary name is taken under.
struct WritePlace {
  int dir;
  std::string target;
  std::string shared_temp;
  std::string prefix;
  std::string turn;
};

// Order: take the turn (shared name only), create the temporary, copy the mode, write everything,
// fsync, close, then renameat over the target, so the target is replaced in one step.
Result<void> write_atomic_in(const WritePlace& place, std::span<const std::uint8_t> bytes, const WriteErrorTexts& texts,
                             AtomicWriteOptions options) {
  std::string temp = place.shared_temp;
  std::optional<TempFileTurns::Turn> turn;
  // The turn is held through the rename so that no other writer in this process removes or
  // recreates the shared temporary mid-write.
  if (!options.unique_temp) turn.emplace(temp_file_turns(), place.turn);
  // The caller's reason function, if given, turns errno into text; otherwise the system message is
  // used.
  auto reason = [&](int error) { return texts.reason ? texts.reason(error) : errno_text(error); };

  // Mode 0666 is further reduced by the umask.
  const int fd = options.unique_temp ? create_unique_in(place.dir, place.prefix, temp, 0666)
                                     : create_fresh_in(place.dir, temp, 0666);
  if (fd < 0) return Err{std::string(texts.create) + reason(errno)};
  if (options.keep_mode) {
    // The name is replaced, so a link there keeps nothing of what it names.
    struct stat old {};
    // Only a regular-file target lends its permission bits; the fchmod result is not checked.
    if (::fstatat(place.dir, place.target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
      ::fchmod(fd, old.st_mode & 0777);
  }

  auto write_failed = [&](const std::string& why) {
    ::close(fd);
    // A failed write removes only a unique temporary; a shared one stays until the next writer's
    // create_fresh_in removes it.
    if (options.unique_temp) ::unlinkat(place.dir, temp.c_str(), 0);
    return Err{std::string(texts.write) + why};
  };
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return write_failed(reason(errno));
    // A write of zero bytes would loop forever, so it counts as a failure.
    if (n == 0) return write_failed("failed to write whole buffer");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A flush the disk refused means the bytes may never arrive: a failed write.
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return write_failed(reason(errno));
  if (::close(fd) != 0 && options.unique_temp) {
    const int error = errno;
    ::unlinkat(place.dir, temp.c_str(), 0);
    return Err{std::string(texts.write) + reason(error)};
  }

  if (::renameat(place.dir, temp.c_str(), place.dir, place.target.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(place.dir, temp.c_str(), 0);
    return Err{std::string(texts.rename) + reason(error)};
  }
  return {};
}

// "dir/f.txt" gives "dir/", "f.txt" gives "" (the working folder) and "/f" gives "/".
std::string folder_prefix(const fs::path& target) {
  const std::string folder = target.parent_path().string();
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

int create_fresh_file(const fs::path& path, unsigned mode) { return create_fresh_in(AT_FDCWD, path.string(), mode); }

int create_unique_temp_beside(const fs::path& target, fs::path& temp, unsigned mode) {
  std::string name;
  const int fd = create_unique_in(AT_FDCWD, folder_prefix(target), name, mode);
  temp = name;
  return fd;
}

Result<void> write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes, const WriteErrorTexts& texts,
                               AtomicWriteOptions options) {
  const fs::path temp = partial_path_for(path);
  return write_atomic_in({AT_FDCWD, path.string(), temp.string(), folder_prefix(path), turn_key(temp)}, bytes, texts,
                         options);
}

Result<void> write_file_atomic_at(int dir_fd, const std::string& name, std::span<const std::uint8_t> bytes,
                                  const WriteErrorTexts& texts, AtomicWriteOptions options) {
  // Only a single path component may be named; anything else fails with EINVAL's text, prefixed
  // with the creation text.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Err{std::string(texts.create) + (texts.reason ? texts.reason(EINVAL) : errno_text(EINVAL))};
  const std::string temp = partial_path_for(name).string();
  // Writers of one folder take turns on its shared temporary name however
  // they reached the folder.
  struct stat folder {};
  // If fstat fails, the key falls back to the bare temporary name.
  std::string turn = temp;
  if (::fstat(dir_fd, &folder) == 0)
    turn = std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + "/" + temp;
  // An empty prefix puts unique temporary names directly in dir_fd's folder.
  return write_atomic_in({dir_fd, name, temp, "", std::move(turn)}, bytes, texts, options);
}

// ---- folders without links ------------------------------------------------

namespace {

bool has_parent_step(const fs::path& relative) {
  return std::any_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
}

// Set once openat2 reports ENOSYS; later calls go straight to the component walk. A race only
// costs one more ENOSYS call.
std::atomic<bool> openat2_missing{false};

}  // namespace

// Returns an O_PATH folder descriptor, or -1 with errno. An absolute path or a ".." step is
// refused with EXDEV before anything is opened.
int open_folder_beneath(int root_fd, const fs::path& relative) {
  if (relative.is_absolute() || has_parent_step(relative)) {
    errno = EXDEV;
    return -1;
  }
  if (!openat2_missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // RESOLVE_BENEATH refuses any escape from root_fd, and RESOLVE_NO_SYMLINKS refuses a link
    // anywhere on the way.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // An empty relative path opens root_fd's folder itself.
    const std::string name = relative.empty() ? "." : relative.string();
    long fd = -1;
    // EAGAIN: a rename elsewhere raced the lookup; a few retries settle it.
    for (int attempt = 0; attempt < 16; ++attempt) {
      fd = ::syscall(SYS_openat2, root_fd, name.c_str(), &how, sizeof how);
      if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
    }
    // Any failure other than ENOSYS is final and keeps its errno.
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    openat2_missing.store(true, std::memory_order_relaxed);
  }
  return open_folder_by_components(root_fd, relative);
}

int open_folder_by_components(int root_fd, const fs::path& relative) {
  if (relative.is_absolute() || has_parent_step(relative)) {
    errno = EXDEV;
    return -1;
  }
  // The walk starts from a fresh descriptor so each step can close the previous one while root_fd
  // stays the caller's.
  int dir = ::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const auto& part : relative) {
    if (dir < 0) break;
    const std::string name = part.string();
    // Empty parts (from a trailing slash) and "." are skipped.
    if (name.empty() || name == ".") continue;
    int next;
    do {
      next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (next < 0 && errno == EINTR);
    int error = errno;
    // A link opened without following is "not a folder": say it was a link.
    struct stat st {};
    if (next < 0 && error == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      error = ELOOP;
    ::close(dir);
    dir = next;
    // errno is restored after close so the caller sees the openat failure. A failed step makes dir
    // -1, which ends the loop on the next part.
    errno = error;
  }
  return dir;
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, const WriteErrorTexts& texts,
                               AtomicWriteOptions options) {
  // Views the characters as bytes without copying.
  return write_file_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), texts,
                           options);
}

// ---- names and small helpers ----------------------------------------------

std::string sanitize_path_component(std::string_view text) {
  // Keeps ASCII letters, digits, '-', '_' and '.', writes one '_' for each other UTF-8 character
  // (or for each undecodable byte) and stops at 180 output characters. Example: "Grüße 2" gives
  // "Gr__e_2". Empty input stays empty.
  constexpr std::size_t kMaxLength = 180;
  std::string out;
  out.reserve(std::min(text.size(), kMaxLength));
  while (!text.empty() && out.size() < kMaxLength) {
    char c = text.front();
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    out.push_back(keep ? c : '_');
    text.remove_prefix(keep ? 1 : std::max<std::size_t>(1, decode_utf8_at(text, 0).length));
  }
  // "." and ".." are replaced so the result never names the folder itself or its parent.
  if (out == ".") return "_";
  if (out == "..") return "__";
  return out;
}

void remove_file_if_exists(const fs::path& path) noexcept {
  struct stat st {};
  // stat follows links, so a dangling link is left in place; unlink errors are ignored.
  if (::stat(path.c_str(), &st) == 0) ::unlink(path.c_str());
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file is normal; only bad() marks a read failure.
  if (in.bad()) return std::nullopt;
  return bytes;
}

int open_regular_file_beneath(const fs::path& base, const fs::path& relative) {
  const fs::path name = relative.filename();
  const auto unfit = [](const fs::path& part) { return part.empty() || part == "." || part == ".."; };
  // Refuses an empty path, an absolute path, and any empty, "." or ".." part (a trailing slash
  // makes an empty last part) with EINVAL.
  if (relative.empty() || relative.has_root_path() || std::any_of(relative.begin(), relative.end(), unfit)) {
    errno = EINVAL;
    return -1;
  }
  int root;
  do {
    root = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (root < 0 && errno == EINTR);
  if (root < 0) return -1;
  // The folders on the way without links, then the file itself without following one.
  const int dir = open_folder_beneath(root, relative.parent_path());
  // errno is saved before close so the folder-opening error is the one reported.
  int error = errno;
  ::close(root);
  if (dir < 0) {
    errno = error;
    return -1;
  }
  int fd;
  do {
    // O_NOFOLLOW refuses a link as the last part, and O_NONBLOCK keeps a FIFO from blocking the
    // open.
    fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  error = errno;
  ::close(dir);
  if (fd < 0) {
    errno = error;
    return -1;
  }
  struct stat st {};
  // Anything but a regular file is closed and refused with EINVAL; on success the caller owns the
  // read-only descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::optional<std::string> read_open_file(int fd, std::size_t max_bytes) {
  std::string bytes;
  // One byte more than allowed is requested so an oversized file can be told apart from one
  // exactly at the limit. Example: with max 4, a 5-byte file reads 5 bytes, 5 > 4, so nullopt.
  bytes.resize(max_bytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return std::nullopt;  // more than allowed (or it grew while being read)
  bytes.resize(got);
  return bytes;
}

std::optional<std::string> read_small_regular_file(const fs::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO does not wait for a writer (fstat then refuses it).
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  // The fstat size is checked first so an oversized file is never read, and read_open_file checks
  // again in case the file grew. O_NOFOLLOW refuses a link only in the last part of the path.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max_bytes)
    bytes = read_open_file(fd, max_bytes);
  ::close(fd);
  return bytes;
}

}  // namespace keyloft
