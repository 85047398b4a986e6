// File helpers and the cache directory, each test on its own temporary
// XDG_CACHE_HOME. This binary also stands in for fsync (below) so that a
// refused or interrupted flush can be staged.

#include "lib/files.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "test-support/scoped_env.hpp"

namespace fs = std::filesystem;

// ---- fsync stand-in ---------------------------------------------------------

namespace {
// Counts down, one per interrupted call.
std::atomic<int> g_fsync_interrupts{0};  // this many calls fail with EINTR first
// Zero means no forced failure.
std::atomic<int> g_fsync_errno{0};       // then, when set, calls fail with it
// Counts every call, including the failed ones.
std::atomic<int> g_fsync_calls{0};
}  // namespace

// This definition of fsync in the test program is the one that calls bind to. The real function is
// found with dlsym(RTLD_NEXT). Each call is counted first. It then fails with EINTR while
// interrupts remain, then with g_fsync_errno if that is set, and otherwise forwards to the real
// fsync.
extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  // The function-local static resolves the real fsync once, and its initialisation is thread-safe
  // under concurrent writers.
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  ++g_fsync_calls;
  if (g_fsync_interrupts > 0) {
    --g_fsync_interrupts;
    errno = EINTR;
    return -1;
  }
  if (int e = g_fsync_errno.load()) {
    errno = e;
    return -1;
  }
  return real(fd);
}

namespace {

// Reads the whole file as bytes. A missing file gives an empty result.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so tests can write nested paths in one call.
void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The writer with the texts of the saved library, its first user.
constexpr keyloft::WriteErrorTexts kTexts{
    "Saved MIDI temp create failed: ", "Saved MIDI temp write failed: ", "Saved MIDI rename failed: "};
// Uses kTexts, so every error text below starts with one of the three "Saved MIDI" prefixes.
keyloft::Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  return keyloft::write_file_atomic(path, bytes, kTexts);
}

// A fresh cache folder as XDG_CACHE_HOME for every test, restored after.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kl-cache-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    env_.set("XDG_CACHE_HOME", base_.string());
    g_fsync_interrupts = 0;
    g_fsync_errno = 0;
  }
  // The error_code overload keeps cleanup failures from throwing during teardown.
  void TearDown() override {
    g_fsync_interrupts = 0;
    g_fsync_errno = 0;
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // The cache folder that app_cache_dir is expected to give: the app's name below the cache base.
  fs::path app() const { return base_ / "com.keyloft.app"; }

  fs::path base_;
  // Restores the environment variables it changed when the fixture is destroyed.
  keyloft::testing::ScopedEnv env_;
};

}  // namespace

// ---- cache directory --------------------------------------------------------

TEST_F(CacheTest, AppCacheDirUsesAnAbsoluteXdgCacheHome) {
  auto dir = keyloft::app_cache_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, app());
}

TEST_F(CacheTest, AppCacheDirFallsBackToHomeForARelativeOrEmptyXdgCacheHome) {
  // A relative, empty or unset XDG_CACHE_HOME each fall back to $HOME/.cache/com.keyloft.app.
  env_.set("HOME", (base_ / "home").string());
  env_.set("XDG_CACHE_HOME", "relative/cache");
  EXPECT_EQ(*keyloft::app_cache_dir(), base_ / "home" / ".cache" / "com.keyloft.app");
  env_.set("XDG_CACHE_HOME", "");
  EXPECT_EQ(*keyloft::app_cache_dir(), base_ / "home" / ".cache" / "com.keyloft.app");
  env_.unset("XDG_CACHE_HOME");
  EXPECT_EQ(*keyloft::app_cache_dir(), base_ / "home" / ".cache" / "com.keyloft.app");
}

// Changing the variable between calls changes the result, and resolving the path never creates the
// folder.
TEST_F(CacheTest, AppCacheDirIsResolvedAnewOnEveryCall) {
  EXPECT_EQ(*keyloft::app_cache_dir(), app());
  env_.set("XDG_CACHE_HOME", (base_ / "other").string());
  EXPECT_EQ(*keyloft::app_cache_dir(), base_ / "other" / "com.keyloft.app");
  EXPECT_FALSE(fs::exists(base_ / "other")) << "resolving creates nothing";
}

// ---- sizes ------------------------------------------------------------------

TEST_F(CacheTest, DirSizeOfMissingPathAndOfOneFile) {
  // A missing path counts as 0 bytes, and a plain file counts as its own size.
  EXPECT_EQ(keyloft::dir_size_bytes(base_ / "missing"), 0u);
  write_text(base_ / "one.bin", "12345");
  EXPECT_EQ(keyloft::dir_size_bytes(base_ / "one.bin"), 5u);
}

// The link to a file counts the 10 bytes it points at, and the dangling link adds nothing: 3 + 5 +
// 10 = 18.
TEST_F(CacheTest, DirSizeSumsATreeAndFollowsLinks) {
  write_text(base_ / "tree" / "a", "aaa");
  write_text(base_ / "tree" / "sub" / "b", "bbbbb");
  write_text(base_ / "outside", "0123456789");
  fs::create_symlink(base_ / "outside", base_ / "tree" / "link-to-file");
  fs::create_symlink(base_ / "nowhere", base_ / "tree" / "dangling");
  EXPECT_EQ(keyloft::dir_size_bytes(base_ / "tree"), 3u + 5u + 10u);
}

// Both "self" and "x/up" lead back to "loop". The walk still ends, and the 7-byte file is counted
// once.
TEST_F(CacheTest, DirSizeEndsOnLinkCycles) {
  write_text(base_ / "loop" / "f", "1234567");
  fs::create_symlink(base_ / "loop", base_ / "loop" / "self");
  fs::create_directories(base_ / "loop" / "x");
  fs::create_symlink(base_ / "loop", base_ / "loop" / "x" / "up");
  EXPECT_EQ(keyloft::dir_size_bytes(base_ / "loop"), 7u);
}

// Root ignores permission bits, so this test can only run unprivileged. An unreadable folder
// counts as 0, not as a partial sum. Permissions are restored afterwards so that TearDown can
// remove the folder.
TEST_F(CacheTest, DirSizeOfAnUnreadableFolderIsZero) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write_text(base_ / "closed" / "f", "123");
  fs::permissions(base_ / "closed", fs::perms::none);
  EXPECT_EQ(keyloft::dir_size_bytes(base_ / "closed"), 0u);
  fs::permissions(base_ / "closed", fs::perms::owner_all);
}

// ---- sanitising -------------------------------------------------------------

TEST(SanitizePathComponent, Cases) {
  using keyloft::sanitize_path_component;
  // Characters other than ASCII letters, digits, "-", "_" and "." become "_", one per character
  // and not per byte. The 12-byte "Привет" gives six underscores, and the 4-byte emoji gives one.
  EXPECT_EQ(sanitize_path_component("a b/c"), "a_b_c");
  EXPECT_EQ(sanitize_path_component("Привет"), "______");
  EXPECT_EQ(sanitize_path_component("x\xF0\x9F\x8E\xB9y"), "x_y");
  EXPECT_EQ(sanitize_path_component("Ok-_.9"), "Ok-_.9");
  // Names are cut to 180 characters.
  EXPECT_EQ(sanitize_path_component(std::string(200, 'a')), std::string(180, 'a'));
  EXPECT_EQ(sanitize_path_component(std::string(200, 'a')).size(), 180u);
  // "..." is kept, but names that are exactly "." or ".." become underscores, so the result is
  // never a special directory entry. An empty name stays empty.
  EXPECT_EQ(sanitize_path_component("..."), "...");
  EXPECT_EQ(sanitize_path_component(".."), "__");
  EXPECT_EQ(sanitize_path_component("."), "_");
  EXPECT_EQ(sanitize_path_component(""), "");
  EXPECT_EQ(sanitize_path_component(" a "), "_a_");
}

// ---- atomic writes ----------------------------------------------------------

TEST(PartialPath, ReplacesTheExtension) {
  // Only the last extension is replaced. A name without one gets ".partial" added, and a
  // leading-dot name such as ".hidden" counts as having no extension.
  EXPECT_EQ(keyloft::partial_path_for("/x/a.mid"), fs::path("/x/a.partial"));
  EXPECT_EQ(keyloft::partial_path_for("/x/a.json"), fs::path("/x/a.partial"));
  EXPECT_EQ(keyloft::partial_path_for("/x/a.b.mid"), fs::path("/x/a.b.partial"));
  EXPECT_EQ(keyloft::partial_path_for("/x/noext"), fs::path("/x/noext.partial"));
  EXPECT_EQ(keyloft::partial_path_for("/x/.hidden"), fs::path("/x/.hidden.partial"));
}

TEST_F(CacheTest, WriteFileAtomicWritesAndLeavesNoPartialFile) {
  fs::create_directories(base_ / "w");
  // The second write replaces the first, no song.partial is left behind, and each write flushes.
  ASSERT_TRUE(write_atomic(base_ / "w" / "song.mid", std::string_view("MThd-one")).ok());
  ASSERT_TRUE(write_atomic(base_ / "w" / "song.mid", std::string_view("MThd-two")).ok());
  EXPECT_EQ(read_text(base_ / "w" / "song.mid"), "MThd-two");
  EXPECT_FALSE(fs::exists(base_ / "w" / "song.partial"));
  EXPECT_GE(g_fsync_calls.load(), 2);
}

TEST_F(CacheTest, WriteFileAtomicReportsACreateFailure) {
  // A missing parent folder makes creating the temporary file fail, and the error is given as the
  // system's text for ENOENT.
  auto r = write_atomic(base_ / "no-such-folder" / "a.mid", std::string_view("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Saved MIDI temp create failed: No such file or directory");
}

TEST_F(CacheTest, WriteFileAtomicRemovesTheTemporaryFileAfterAFailedRename) {
  // The target is a non-empty folder, so renaming a file onto it fails. The temporary file is
  // removed and the folder is left as it was.
  write_text(base_ / "target" / "inside", "keeps the folder non-empty");
  auto r = write_atomic(base_ / "target", std::string_view("bytes"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Saved MIDI rename failed: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(base_ / "target.partial"));
  EXPECT_TRUE(fs::is_directory(base_ / "target"));
}

TEST_F(CacheTest, WriteFileAtomicReportsAFailedWriteAndLeavesTheTemporaryFile) {
  fs::create_directories(base_ / "w");
  write_text(base_ / "w" / "a.mid", "old");
  // The file-size limit is lowered to 1000 bytes, so writing 5000 bytes fails with EFBIG. SIGXFSZ
  // is ignored, because its default action would end the process. The limit and handler are
  // restored before the assertions, so a failing ASSERT cannot leave them changed.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = write_atomic(base_ / "w" / "a.mid", std::string(5000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Saved MIDI temp write failed: File too large");
  // On a failed write the temporary file is kept and the old target is left in place.
  EXPECT_TRUE(fs::exists(base_ / "w" / "a.partial"));
  EXPECT_EQ(read_text(base_ / "w" / "a.mid"), "old");
}

TEST_F(CacheTest, WriteFileAtomicTreatsAFailedFlushAsAFailedWrite) {
  fs::create_directories(base_ / "w");
  write_text(base_ / "w" / "a.mid", "old");
  // EIO from fsync is reported with the write prefix, and the rename never happens.
  g_fsync_errno = EIO;
  auto r = write_atomic(base_ / "w" / "a.mid", std::string_view("new"));
  g_fsync_errno = 0;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Saved MIDI temp write failed: Input/output error");
  EXPECT_EQ(read_text(base_ / "w" / "a.mid"), "old") << "the target is not replaced by bytes that may be lost";
  EXPECT_TRUE(fs::exists(base_ / "w" / "a.partial"));
}

TEST_F(CacheTest, WriteFileAtomicRetriesAnInterruptedFlush) {
  fs::create_directories(base_ / "w");
  // Three EINTR failures followed by success make 4 calls in all. So the write makes exactly one
  // flush, and that flush is retried until it gets through.
  g_fsync_interrupts = 3;
  int before = g_fsync_calls;
  auto r = write_atomic(base_ / "w" / "a.mid", std::string_view("new"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(g_fsync_calls - before, 4);
  EXPECT_EQ(read_text(base_ / "w" / "a.mid"), "new");
}

TEST_F(CacheTest, ConcurrentWritesOfOneTargetTakeTurns) {
  fs::create_directories(base_ / "w");
  const fs::path target = base_ / "w" / "same.mid";
  constexpr int kWriters = 8;
  constexpr int kRounds = 10;
  std::vector<std::string> payloads;
  // Every writer's payload has its own size (256 KiB plus i × 977 bytes) and its own fill letter.
  // Any mix of two writers therefore equals none of the payloads.
  for (int i = 0; i < kWriters; ++i) payloads.push_back(std::string(256 * 1024 + i * 977, static_cast<char>('a' + i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round)
        if (!write_atomic(target, std::string_view(payloads[i])).ok()) ++failures;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  std::string final_content = read_text(target);
  bool intact = false;
  // The final file must equal one payload exactly, and no song.partial may remain.
  for (auto& p : payloads) intact = intact || final_content == p;
  EXPECT_TRUE(intact) << "the target holds exactly one writer's bytes";
  EXPECT_FALSE(fs::exists(base_ / "w" / "same.partial"));
}

// A stale temporary file of the writer's name that is a link (symbolic or
// hard, or dangling) to a file elsewhere: the write replaces the name and
// never writes into, or creates, that file.
TEST_F(CacheTest, StaleTemporaryLinksAreNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool hard;
    bool dangling;
  };
  // Each case leaves a stale song.partial that is a symbolic link, a hard link, or a dangling
  // link.
  for (const Case c : {Case{"symbolic link", false, false}, Case{"hard link", true, false},
                       Case{"dangling symbolic link", false, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path dir = base_ / "w", victim = base_ / "elsewhere" / "victim.txt";
    // The folders are rebuilt on every pass, so each case starts from a fresh state.
    fs::remove_all(dir);
    fs::remove_all(victim.parent_path());
    fs::create_directories(dir);
    if (!c.dangling) write_text(victim, "private");
    if (c.hard) {
      // A hard link shares the victim's inode, so writing into the existing file would change the
      // victim.
      fs::create_hard_link(victim, dir / "song.partial");
    } else {
      fs::create_symlink(victim, dir / "song.partial");
    }
    ASSERT_TRUE(write_atomic(dir / "song.mid", std::string_view("MThd new")).ok());
    EXPECT_EQ(read_text(dir / "song.mid"), "MThd new");
    // symlink_status does not follow links, so this confirms that song.mid is a regular file and
    // not the old link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "song.mid")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "song.partial")));
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "nothing created through the link";
    } else {
      EXPECT_EQ(read_text(victim), "private");
    }
  }
}

TEST_F(CacheTest, FreshAndUniqueTemporaryFilesAreNewFilesOfTheirOwn) {
  const fs::path dir = base_ / "t", victim = base_ / "victim.txt";
  write_text(victim, "private");
  fs::create_directories(dir);
  fs::create_symlink(victim, dir / "a.partial");
  // The link at a.partial is replaced by a new file. The "x" lands there and the victim's contents
  // do not change.
  int fd = keyloft::create_fresh_file(dir / "a.partial");
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  EXPECT_EQ(read_text(victim), "private");
  EXPECT_EQ(read_text(dir / "a.partial"), "x");

  fs::path first, second;
  // Two calls for one target give two different ".kl-" names in the target's folder.
  int a = keyloft::create_unique_temp_beside(dir / "target.bin", first);
  int b = keyloft::create_unique_temp_beside(dir / "target.bin", second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ::close(a);
  ::close(b);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), dir);
  EXPECT_TRUE(first.filename().string().starts_with(".kl-")) << first;

  fs::create_directories(dir / "b.partial" / "inside");  // a folder cannot be replaced
  // A non-empty folder cannot be replaced, so create_fresh_file returns a negative value.
  EXPECT_LT(keyloft::create_fresh_file(dir / "b.partial"), 0);
}

// ---- folders without links -------------------------------------------------

// A folder below a root is reached only without links and without leaving
// the root, by openat2 and by the name-by-name way alike.
TEST_F(CacheTest, FoldersBeneathARootAreReachedWithoutLinks) {
  const fs::path root = base_ / "root";
  fs::create_directories(root / "a" / "b");
  fs::create_directories(base_ / "outside");
  write_text(root / "a" / "file", "x");
  fs::create_directory_symlink(base_ / "outside", root / "link");
  fs::create_directory_symlink(root / "a", root / "inlink");
  struct Case {
    const char* relative;
    int error;  // 0: opened
  };
  // "" opens the root itself, and "a/./b/" is fine despite the dot and trailing slash. Any link
  // fails with ELOOP, even "inlink", which stays inside the root. A file in the middle fails with
  // ENOTDIR. ".." or an absolute path fails with EXDEV, even "a/../a", which would end inside the
  // root.
  const Case cases[] = {{"", 0},           {"a/b", 0},        {"a/./b/", 0},       {"link", ELOOP},
                        {"link/x", ELOOP}, {"inlink", ELOOP}, {"a/file", ENOTDIR}, {"a/missing", ENOENT},
                        {"a/../a", EXDEV}, {"..", EXDEV},     {"/etc", EXDEV}};
  const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root_fd, 0);
  // The openat2 way and the name-by-name way must give the same results for every case.
  for (auto open_below : {&keyloft::open_folder_beneath, &keyloft::open_folder_by_components}) {
    for (const auto& c : cases) {
      errno = 0;
      const int fd = open_below(root_fd, c.relative);
      const int error = fd < 0 ? errno : 0;
      EXPECT_EQ(error, c.error) << c.relative;
      if (fd < 0) continue;
      struct stat opened {
      }, expected{};
      ASSERT_EQ(::fstat(fd, &opened), 0);
      // Comparing inodes with a stat of the expected path confirms that the opened folder is the
      // right one.
      ASSERT_EQ(::stat((root / c.relative).c_str(), &expected), 0);
      EXPECT_EQ(opened.st_ino, expected.st_ino) << c.relative;
      ::close(fd);
    }
  }
  ::close(root_fd);
}

// A write into an open folder stays in it when the folder's name is taken
// by a link elsewhere meanwhile; a name that is not one file name is refused.
TEST_F(CacheTest, WriteFileAtomicAtStaysInTheOpenFolder) {
  fs::create_directories(base_ / "w");
  fs::create_directories(base_ / "outside");
  // The O_PATH descriptor keeps pointing at the folder after it is renamed to "moved" and "w"
  // becomes a link to "outside".
  const int dir = ::open((base_ / "w").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  fs::rename(base_ / "w", base_ / "moved");
  fs::create_directory_symlink(base_ / "outside", base_ / "w");
  const std::string_view bytes = "MThd";
  const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Both temporary-name modes are checked through the same descriptor.
  for (bool unique : {false, true})
    ASSERT_TRUE(keyloft::write_file_atomic_at(dir, "song.mid", span, kTexts, {.unique_temp = unique}).ok());
  EXPECT_EQ(read_text(base_ / "moved" / "song.mid"), "MThd");
  // Exactly one entry remains after both writes, so no temporary file is left by either mode.
  EXPECT_EQ(std::distance(fs::directory_iterator(base_ / "moved"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
  // Empty, ".", ".." and names containing "/" are refused with EINVAL before any file is created.
  for (const char* name : {"", ".", "..", "a/b"})
    EXPECT_EQ(keyloft::write_file_atomic_at(dir, name, span, kTexts).error(),
              "Saved MIDI temp create failed: Invalid argument")
        << name;
  ::close(dir);
}

// Small files are read only when they are regular files of bounded size:
// a FIFO is answered at once, a device is never read.
TEST_F(CacheTest, ReadSmallRegularFileRefusesOddFiles) {
  const fs::path dir = base_ / "r";
  write_text(dir / "small", "{}");
  write_text(dir / "big", std::string(2000, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "small", dir / "link");
  fs::create_directories(dir / "folder");
  // The size limit is inclusive: the 2000-byte file is read with a limit of 2000 and refused with
  // a limit of 1000.
  EXPECT_EQ(keyloft::read_small_regular_file(dir / "small", 1000), "{}");
  EXPECT_EQ(keyloft::read_small_regular_file(dir / "big", 2000), std::string(2000, 'x'));
  // A link is refused even when it points at a small regular file, and so are a FIFO, a device, a
  // folder and a missing file.
  for (const char* name : {"big", "fifo", "zero", "link", "folder", "missing"})
    EXPECT_EQ(keyloft::read_small_regular_file(dir / name, 1000), std::nullopt) << name;
}

// A file below a folder is opened only when no step below the folder is a
// link (to a file or folder outside, or even inside); the folder itself may
// lie behind one. Only regular files, and a FIFO never holds up the open.
TEST_F(CacheTest, OpenRegularFileBeneathFollowsNoLinkBelowTheFolder) {
  const fs::path base = base_ / "b";
  write_text(base / "a" / "f", "inside");
  write_text(base_ / "outside" / "f", "outside");
  fs::create_symlink(base_ / "outside" / "f", base / "a" / "fileLink");
  fs::create_symlink(base_ / "outside", base / "dirLink");
  fs::create_symlink(base / "a", base / "innerDirLink");
  fs::create_directories(base / "a" / "folder");
  ASSERT_EQ(::mkfifo((base / "a" / "fifo").c_str(), 0600), 0);
  fs::create_symlink(base, base_ / "baseLink");
  // A negative descriptor reads as "refused". At most 100 bytes are read, and a failed read shows
  // as "unread".
  const auto read = [](const fs::path& folder, const fs::path& relative) -> std::string {
    const int fd = keyloft::open_regular_file_beneath(folder, relative);
    if (fd < 0) return "refused";
    auto bytes = keyloft::read_open_file(fd, 100);
    ::close(fd);
    return bytes.value_or("unread");
  };
  EXPECT_EQ(read(base, "a/f"), "inside");
  // The folder argument itself may be a link.
  EXPECT_EQ(read(base_ / "baseLink", "a/f"), "inside");
  // A link at any step below the folder is refused, whether it leads outside or inside. So are
  // non-regular files, "." and "..", an empty path and an absolute path.
  for (const char* relative : {"a/fileLink", "dirLink/f", "innerDirLink/f", "a/folder", "a/fifo", "a/missing",
                               "a/../a/f", "a/./f", "", "/etc/passwd"})
    EXPECT_EQ(read(base, relative), "refused") << relative;
}

// ---- small helpers ----------------------------------------------------------

TEST_F(CacheTest, RemoveFileIfExists) {
  // A missing file is a no-op, and a folder is left in place.
  write_text(base_ / "f", "x");
  keyloft::remove_file_if_exists(base_ / "f");
  EXPECT_FALSE(fs::exists(base_ / "f"));
  keyloft::remove_file_if_exists(base_ / "f");  // already gone: nothing happens
  fs::create_directories(base_ / "d");
  keyloft::remove_file_if_exists(base_ / "d");
  EXPECT_TRUE(fs::exists(base_ / "d"));
  fs::create_symlink(base_ / "nowhere", base_ / "dangling");
  // A dangling link is left too, because the metadata of what it points at cannot be read.
  keyloft::remove_file_if_exists(base_ / "dangling");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(base_ / "dangling"))) << "unreadable metadata: left alone";
}
