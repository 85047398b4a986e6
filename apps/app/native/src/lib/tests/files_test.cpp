// File helpers and the cache directory, each test on its own temporary
// XDG_CACHE_HOME. This binary also stands in for fsync (below) so that a
// refused or interrupted flush can be staged.

#include "lib/files.hpp"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/testing/scoped_env.hpp"

namespace fs = std::filesystem;

// ---- fsync stand-in ---------------------------------------------------------

namespace {
std::atomic<int> g_fsync_interrupts{0};  // this many calls fail with EINTR first
std::atomic<int> g_fsync_errno{0};       // then, when set, calls fail with it
std::atomic<int> g_fsync_calls{0};
}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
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

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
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
  void TearDown() override {
    g_fsync_interrupts = 0;
    g_fsync_errno = 0;
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path app() const { return base_ / "com.keyloft.app"; }
  fs::path legacy() const { return app() / "midi-library"; }
  fs::path saved() const { return app() / "midi-saved"; }

  fs::path base_;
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
  env_.set("HOME", (base_ / "home").string());
  env_.set("XDG_CACHE_HOME", "relative/cache");
  EXPECT_EQ(*keyloft::app_cache_dir(), base_ / "home" / ".cache" / "com.keyloft.app");
  env_.set("XDG_CACHE_HOME", "");
  EXPECT_EQ(*keyloft::app_cache_dir(), base_ / "home" / ".cache" / "com.keyloft.app");
  env_.unset("XDG_CACHE_HOME");
  EXPECT_EQ(*keyloft::app_cache_dir(), base_ / "home" / ".cache" / "com.keyloft.app");
}

TEST_F(CacheTest, AppCacheDirIsResolvedAnewOnEveryCall) {
  EXPECT_EQ(*keyloft::app_cache_dir(), app());
  env_.set("XDG_CACHE_HOME", (base_ / "other").string());
  EXPECT_EQ(*keyloft::app_cache_dir(), base_ / "other" / "com.keyloft.app");
  EXPECT_FALSE(fs::exists(base_ / "other")) << "resolving creates nothing";
}

// ---- saved library root and the legacy move --------------------------------

TEST_F(CacheTest, SavedRootWithoutLegacyCreatesNothing) {
  auto root = keyloft::saved_midi_root();
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(*root, saved());
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_FALSE(fs::exists(app()));
}

TEST_F(CacheTest, LegacyFolderIsRenamedWholeWhenThereIsNoSavedRoot) {
  write_text(legacy() / "archive" / "a.mid", "A");
  write_text(legacy() / "local" / "l.mid", "L");
  write_text(legacy() / "notes.txt", "N");
  auto root = keyloft::saved_midi_root();
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_EQ(read_text(saved() / "archive" / "a.mid"), "A");
  EXPECT_EQ(read_text(saved() / "local" / "l.mid"), "L");
  EXPECT_EQ(read_text(saved() / "notes.txt"), "N");
}

TEST_F(CacheTest, LegacyFilesMergeIntoTheSavedRootAndTheLibraryCopyWins) {
  write_text(legacy() / "archive" / "moved.mid", "legacy-moved");
  write_text(legacy() / "archive" / "both.mid", "legacy-copy");
  write_text(legacy() / "bitmidi" / "b.json", "{}");
  write_text(legacy() / "local" / "gone.mid", "dropped");
  fs::create_directories(legacy() / "youtube" / "sub");
  write_text(saved() / "archive" / "both.mid", "library-copy");

  auto root = keyloft::saved_midi_root();
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(read_text(saved() / "archive" / "moved.mid"), "legacy-moved");
  EXPECT_EQ(read_text(saved() / "archive" / "both.mid"), "library-copy");
  EXPECT_EQ(read_text(saved() / "bitmidi" / "b.json"), "{}");
  EXPECT_FALSE(fs::exists(saved() / "local")) << "a legacy local folder is not moved";
  EXPECT_FALSE(fs::exists(saved() / "youtube" / "sub")) << "sub-folders are not moved";
  EXPECT_FALSE(fs::exists(legacy()));

  // Later calls find nothing to do.
  EXPECT_TRUE(keyloft::saved_midi_root().ok());
  EXPECT_EQ(read_text(saved() / "archive" / "moved.mid"), "legacy-moved");
}

TEST_F(CacheTest, FailedRenameOfTheLegacyFolderIsReported) {
  fs::create_directories(legacy() / "archive");
  fs::create_symlink(base_ / "nowhere", saved());  // dangling: "midi-saved" looks absent
  auto root = keyloft::saved_midi_root();
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().rfind("Cannot migrate MIDI library: ", 0), 0u) << root.error();
  EXPECT_TRUE(fs::exists(legacy()));
}

TEST_F(CacheTest, SourceFolderThatCannotBeCreatedIsReported) {
  write_text(legacy() / "archive" / "a.mid", "A");
  write_text(saved() / "archive", "a file where the folder should be");
  auto root = keyloft::saved_midi_root();
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().rfind("Cannot create saved dir: ", 0), 0u) << root.error();
  EXPECT_TRUE(fs::exists(legacy() / "archive" / "a.mid"));
}

TEST_F(CacheTest, FailedFileMoveIsReportedAndTheNextCallContinues) {
  // A rename across file systems fails; stage it with a source folder on
  // another device when the machine has one.
  fs::path other = "/dev/shm";
  struct stat a {}, b {};
  if (::stat(other.c_str(), &a) != 0 || ::stat(base_.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to stage a failing rename";
  std::string tmpl = (other / "kl-other-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path elsewhere = tmpl;
  write_text(legacy() / "archive" / "a.mid", "A");
  fs::create_directories(saved());
  fs::create_symlink(elsewhere, saved() / "archive");

  auto root = keyloft::saved_midi_root();
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().rfind("Cannot migrate " + (legacy() / "archive" / "a.mid").string() + ": ", 0), 0u)
      << root.error();
  EXPECT_TRUE(fs::exists(legacy() / "archive" / "a.mid"));

  fs::remove(saved() / "archive");
  EXPECT_TRUE(keyloft::saved_midi_root().ok());
  EXPECT_EQ(read_text(saved() / "archive" / "a.mid"), "A");
  fs::remove_all(elsewhere);
}

TEST_F(CacheTest, ConcurrentFirstCallsAllSucceed) {
  for (const char* src : {"bitmidi", "archive", "youtube"})
    for (int i = 0; i < 20; ++i) write_text(legacy() / src / (std::to_string(i) + ".mid"), src);
  fs::create_directories(saved());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      if (!keyloft::saved_midi_root().ok()) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_EQ(read_text(saved() / "youtube" / "19.mid"), "youtube");
}

// ---- sizes ------------------------------------------------------------------

TEST_F(CacheTest, DirSizeOfMissingPathAndOfOneFile) {
  EXPECT_EQ(keyloft::dir_size_bytes(base_ / "missing"), 0u);
  write_text(base_ / "one.bin", "12345");
  EXPECT_EQ(keyloft::dir_size_bytes(base_ / "one.bin"), 5u);
}

TEST_F(CacheTest, DirSizeSumsATreeAndFollowsLinks) {
  write_text(base_ / "tree" / "a", "aaa");
  write_text(base_ / "tree" / "sub" / "b", "bbbbb");
  write_text(base_ / "outside", "0123456789");
  fs::create_symlink(base_ / "outside", base_ / "tree" / "link-to-file");
  fs::create_symlink(base_ / "nowhere", base_ / "tree" / "dangling");
  EXPECT_EQ(keyloft::dir_size_bytes(base_ / "tree"), 3u + 5u + 10u);
}

TEST_F(CacheTest, DirSizeEndsOnLinkCycles) {
  write_text(base_ / "loop" / "f", "1234567");
  fs::create_symlink(base_ / "loop", base_ / "loop" / "self");
  fs::create_directories(base_ / "loop" / "x");
  fs::create_symlink(base_ / "loop", base_ / "loop" / "x" / "up");
  EXPECT_EQ(keyloft::dir_size_bytes(base_ / "loop"), 7u);
}

TEST_F(CacheTest, DirSizeOfAnUnreadableFolderIsZero) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write_text(base_ / "closed" / "f", "123");
  fs::permissions(base_ / "closed", fs::perms::none);
  EXPECT_EQ(keyloft::dir_size_bytes(base_ / "closed"), 0u);
  fs::permissions(base_ / "closed", fs::perms::owner_all);
}

// ---- display titles ---------------------------------------------------------

TEST(ResolveDisplayTitle, Cases) {
  using keyloft::resolve_display_title;
  EXPECT_EQ(resolve_display_title("  My Song  ", "abc", "abc__basic-pitch-tfjs"), "My Song");
  EXPECT_EQ(resolve_display_title("abc__basic-pitch-tfjs.mid", "abc", "abc__basic-pitch-tfjs"), "abc");
  EXPECT_EQ(resolve_display_title("abc__basic-pitch-tfjs", "abc", "abc__basic-pitch-tfjs"), "abc");
  EXPECT_EQ(resolve_display_title("abc__basic-pitch-tfjs", "", "abc__basic-pitch-tfjs"), "abc__basic-pitch-tfjs");
  EXPECT_EQ(resolve_display_title("abc__with blank", "abc", "other"), "abc__with blank");
  EXPECT_EQ(resolve_display_title("abc__", "abc", "other"), "abc__");
  EXPECT_EQ(resolve_display_title("abc__transkun-ort.MIDI", "abc", "other"), "abc");
  EXPECT_EQ(resolve_display_title("", "", "  stem  "), "stem");
  EXPECT_EQ(resolve_display_title("   ", "id", "stem"), "id");
  // Mixed-case extension: compared unshortened.
  EXPECT_EQ(resolve_display_title("abc__x.Mid", "abc", "abc__x"), "abc__x.Mid");
  // A stem without "__" never replaces the title.
  EXPECT_EQ(resolve_display_title("plain.mid", "id", "plain"), "plain.mid");
  // The "__" after the id must be the first one in the title.
  EXPECT_EQ(resolve_display_title("a__b__c", "a__b", "s"), "a__b__c");
  EXPECT_EQ(resolve_display_title("\xC2\xA0Song\xE3\x80\x80", "id", "s"), "Song");
}

// ---- sanitising -------------------------------------------------------------

TEST(SanitizePathComponent, Cases) {
  using keyloft::sanitize_path_component;
  EXPECT_EQ(sanitize_path_component("a b/c"), "a_b_c");
  EXPECT_EQ(sanitize_path_component("Привет"), "______");
  EXPECT_EQ(sanitize_path_component("x\xF0\x9F\x8E\xB9y"), "x_y");
  EXPECT_EQ(sanitize_path_component("Ok-_.9"), "Ok-_.9");
  EXPECT_EQ(sanitize_path_component(std::string(200, 'a')), std::string(180, 'a'));
  EXPECT_EQ(sanitize_path_component(std::string(200, 'a')).size(), 180u);
  EXPECT_EQ(sanitize_path_component("..."), "...");
  EXPECT_EQ(sanitize_path_component(".."), "__");
  EXPECT_EQ(sanitize_path_component("."), "_");
  EXPECT_EQ(sanitize_path_component(""), "");
  EXPECT_EQ(sanitize_path_component(" a "), "_a_");
}

// ---- atomic writes ----------------------------------------------------------

TEST(PartialPath, ReplacesTheExtension) {
  EXPECT_EQ(keyloft::partial_path_for("/x/a.mid"), fs::path("/x/a.partial"));
  EXPECT_EQ(keyloft::partial_path_for("/x/a.json"), fs::path("/x/a.partial"));
  EXPECT_EQ(keyloft::partial_path_for("/x/a.b.mid"), fs::path("/x/a.b.partial"));
  EXPECT_EQ(keyloft::partial_path_for("/x/noext"), fs::path("/x/noext.partial"));
  EXPECT_EQ(keyloft::partial_path_for("/x/.hidden"), fs::path("/x/.hidden.partial"));
}

TEST_F(CacheTest, WriteFileAtomicWritesAndLeavesNoPartialFile) {
  fs::create_directories(base_ / "w");
  ASSERT_TRUE(keyloft::write_file_atomic(base_ / "w" / "song.mid", std::string_view("MThd-one")).ok());
  ASSERT_TRUE(keyloft::write_file_atomic(base_ / "w" / "song.mid", std::string_view("MThd-two")).ok());
  EXPECT_EQ(read_text(base_ / "w" / "song.mid"), "MThd-two");
  EXPECT_FALSE(fs::exists(base_ / "w" / "song.partial"));
  EXPECT_GE(g_fsync_calls.load(), 2);
}

TEST_F(CacheTest, WriteFileAtomicReportsACreateFailure) {
  auto r = keyloft::write_file_atomic(base_ / "no-such-folder" / "a.mid", std::string_view("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Saved MIDI temp create failed: No such file or directory");
}

TEST_F(CacheTest, WriteFileAtomicRemovesTheTemporaryFileAfterAFailedRename) {
  write_text(base_ / "target" / "inside", "keeps the folder non-empty");
  auto r = keyloft::write_file_atomic(base_ / "target", std::string_view("bytes"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Saved MIDI rename failed: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(base_ / "target.partial"));
  EXPECT_TRUE(fs::is_directory(base_ / "target"));
}

TEST_F(CacheTest, WriteFileAtomicReportsAFailedWriteAndLeavesTheTemporaryFile) {
  fs::create_directories(base_ / "w");
  write_text(base_ / "w" / "a.mid", "old");
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = keyloft::write_file_atomic(base_ / "w" / "a.mid", std::string(5000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Saved MIDI temp write failed: File too large");
  EXPECT_TRUE(fs::exists(base_ / "w" / "a.partial"));
  EXPECT_EQ(read_text(base_ / "w" / "a.mid"), "old");
}

TEST_F(CacheTest, WriteFileAtomicTreatsAFailedFlushAsAFailedWrite) {
  fs::create_directories(base_ / "w");
  write_text(base_ / "w" / "a.mid", "old");
  g_fsync_errno = EIO;
  auto r = keyloft::write_file_atomic(base_ / "w" / "a.mid", std::string_view("new"));
  g_fsync_errno = 0;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Saved MIDI temp write failed: Input/output error");
  EXPECT_EQ(read_text(base_ / "w" / "a.mid"), "old") << "the target is not replaced by bytes that may be lost";
  EXPECT_TRUE(fs::exists(base_ / "w" / "a.partial"));
}

TEST_F(CacheTest, WriteFileAtomicRetriesAnInterruptedFlush) {
  fs::create_directories(base_ / "w");
  g_fsync_interrupts = 3;
  int before = g_fsync_calls;
  auto r = keyloft::write_file_atomic(base_ / "w" / "a.mid", std::string_view("new"));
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
  for (int i = 0; i < kWriters; ++i) payloads.push_back(std::string(256 * 1024 + i * 977, static_cast<char>('a' + i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round)
        if (!keyloft::write_file_atomic(target, std::string_view(payloads[i])).ok()) ++failures;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  std::string final_content = read_text(target);
  bool intact = false;
  for (auto& p : payloads) intact = intact || final_content == p;
  EXPECT_TRUE(intact) << "the target holds exactly one writer's bytes";
  EXPECT_FALSE(fs::exists(base_ / "w" / "same.partial"));
}

TEST_F(CacheTest, ConcurrentWritesOfAFileAndItsSidecarTakeTurns) {
  fs::create_directories(base_ / "w");
  const std::string midi(300 * 1024, 'M');
  std::atomic<int> failures{0};
  std::thread a([&] {
    for (int i = 0; i < 20; ++i)
      if (!keyloft::write_file_atomic(base_ / "w" / "item.mid", std::string_view(midi)).ok()) ++failures;
  });
  std::thread b([&] {
    for (int i = 0; i < 20; ++i)
      if (!keyloft::write_json_pretty(base_ / "w" / "item.json", nlohmann::json{{"id", "item"}}).ok()) ++failures;
  });
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(read_text(base_ / "w" / "item.mid"), midi);
  EXPECT_EQ(read_text(base_ / "w" / "item.json"), "{\n  \"id\": \"item\"\n}");
}

// ---- JSON files -------------------------------------------------------------

TEST_F(CacheTest, WriteJsonPrettyIndentsAndSortsWithoutAFinalNewline) {
  nlohmann::ordered_json value;
  value["title"] = "Song";
  value["engineId"] = nullptr;
  ASSERT_TRUE(keyloft::write_json_pretty(base_ / "s.json", value).ok());
  EXPECT_EQ(read_text(base_ / "s.json"), "{\n  \"engineId\": null,\n  \"title\": \"Song\"\n}");

  nlohmann::ordered_json nested;
  nested["z"] = nlohmann::ordered_json::object();
  nested["b"] = nlohmann::ordered_json::array();
  nested["a"] = {{"y", 1}, {"x", 2.5}};
  ASSERT_TRUE(keyloft::write_json_pretty(base_ / "n.json", nested).ok());
  EXPECT_EQ(read_text(base_ / "n.json"), "{\n  \"a\": {\n    \"x\": 2.5,\n    \"y\": 1\n  },\n  \"b\": [],\n  \"z\": {}\n}");
}

TEST_F(CacheTest, WriteJsonPrettyReportsAnEncodeFailure) {
  auto r = keyloft::write_json_pretty(base_ / "bad.json", nlohmann::json{{"title", "\xFF\xFE"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Sidecar encode: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(base_ / "bad.json"));
  EXPECT_FALSE(fs::exists(base_ / "bad.partial"));
}

// ---- small helpers ----------------------------------------------------------

TEST_F(CacheTest, RemoveFileIfExists) {
  write_text(base_ / "f", "x");
  keyloft::remove_file_if_exists(base_ / "f");
  EXPECT_FALSE(fs::exists(base_ / "f"));
  keyloft::remove_file_if_exists(base_ / "f");  // already gone: nothing happens
  fs::create_directories(base_ / "d");
  keyloft::remove_file_if_exists(base_ / "d");
  EXPECT_TRUE(fs::exists(base_ / "d"));
  fs::create_symlink(base_ / "nowhere", base_ / "dangling");
  keyloft::remove_file_if_exists(base_ / "dangling");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(base_ / "dangling"))) << "unreadable metadata: left alone";
}

TEST(EngineIdEntry, AddsNullOrReturnsTheMember) {
  nlohmann::json null_record;
  keyloft::engine_id_entry(null_record);
  EXPECT_EQ(null_record.dump(), R"({"engineId":null})");

  nlohmann::json record = {{"id", "x"}};
  keyloft::engine_id_entry(record) = "transkun-ort";
  EXPECT_EQ(record.dump(), R"({"engineId":"transkun-ort","id":"x"})");
  EXPECT_EQ(keyloft::engine_id_entry(record), "transkun-ort");
}
