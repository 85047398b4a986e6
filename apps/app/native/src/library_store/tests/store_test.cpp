// The saved library's data layer: the saved root and the legacy move,
// display titles, song and sidecar writers.

#include "library_store/store.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test-support/scoped_env.hpp"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a missing file gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& p, std::string_view text) {
  // Creates the parent folders first, so tests can plant files at any depth.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A fresh cache folder as XDG_CACHE_HOME for every test, restored after.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template has to live in a writable string; a
    // failure ends SetUp before XDG_CACHE_HOME is set.
    std::string tmpl = (fs::temp_directory_path() / "kl-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    env_.set("XDG_CACHE_HOME", base_.string());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path app() const { return base_ / "com.keyloft.app"; }
  fs::path legacy() const { return app() / "midi-library"; }
  fs::path saved() const { return app() / "midi-saved"; }

  fs::path base_;
  keyloft::testing::ScopedEnv env_;
};

struct Isolated {
  bool made = false;  // false: `text` says why no namespace could be made
  std::string text;   // what `body` answered
};

// Runs `body` in a child process with a user and mount namespace of its own, in which a fresh
// tmpfs covers the folder `over`; the test process and its folders stay as they were.
Isolated with_own_file_system(const fs::path& over, const std::function<std::string()>& body) {
  // The child answers through this pipe with one byte, '1' when the namespace and mount were made
  // or '0' when not, followed by the text.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {false, std::strerror(errno)};
  // The ids are read before unshare, because inside a new user namespace they read as unmapped
  // until the maps are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  if (child < 0) return {false, std::strerror(errno)};
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Writes the answer and leaves with _exit, so the forked copy runs no exit handlers and no
    // destructors of the test process's state.
    auto answer = [&](char made, const std::string& text) {
      const std::string out = made + text;
      (void)!::write(pipe_fds[1], out.data(), out.size());
      ::_exit(0);
    };
    auto write_proc = [](const char* path, const std::string& text) {
      std::ofstream out(path);
      out << text;
      out.close();
      return out.good();
    };
    // Each failed step answers '0' and exits at once, so no later step runs.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) answer('0', std::string("unshare: ") + std::strerror(errno));
    // setgroups must be denied before an unprivileged process may write gid_map. Each id maps to
    // itself, so files made outside keep their owner inside.
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      answer('0', "cannot map the user into the namespace");
    // The 1 MiB tmpfs exists only in the child's mount namespace, where it hides the folder's
    // contents.
    if (::mount("tmpfs", over.c_str(), "tmpfs", 0, "size=1m") != 0)
      answer('0', std::string("mount: ") + std::strerror(errno));
    answer('1', body());
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  // Reads until end of file, which comes once the child exits; the parent closed its own write end
  // first, otherwise the read would never end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Reaps the child, retrying when a signal interrupts the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // No answer counts as made, so the test does not skip and its checks fail on this text.
  if (out.empty()) return {true, "the child process ended without an answer"};
  return {out[0] == '1', out.substr(1)};
}

}  // namespace

// ---- saved library root and the legacy move --------------------------------

TEST_F(CacheTest, SavedRootWithoutLegacyCreatesNothing) {
  // With no legacy folder the root is only named: neither it nor the application folder is
  // created.
  auto root = keyloft::saved_midi_root();
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(*root, saved());
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_FALSE(fs::exists(app()));
}

// With no saved root the legacy folder is renamed whole, so sub-folders and top-level files of any
// kind come along.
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

// When both folders exist, only regular files directly inside each moved source folder are carried
// over, and a file already in the library is kept over the legacy one. A legacy "local" folder and
// any sub-folders are not moved and disappear with the legacy folder.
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

// The dangling link makes the saved root look absent, so the whole-folder rename is tried and
// fails on the taken name; the legacy folder is left in place.
TEST_F(CacheTest, FailedRenameOfTheLegacyFolderIsReported) {
  fs::create_directories(legacy() / "archive");
  fs::create_symlink(base_ / "nowhere", saved());  // dangling: "midi-saved" looks absent
  auto root = keyloft::saved_midi_root();
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().rfind("Cannot migrate MIDI library: ", 0), 0u) << root.error();
  EXPECT_TRUE(fs::exists(legacy()));
}

// A plain file where a source folder must go is refused before any file moves.
TEST_F(CacheTest, SourceFolderThatCannotBeCreatedIsReported) {
  write_text(legacy() / "archive" / "a.mid", "A");
  write_text(saved() / "archive", "a file where the folder should be");
  auto root = keyloft::saved_midi_root();
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().rfind("Cannot create saved dir: ", 0), 0u) << root.error();
  EXPECT_TRUE(fs::exists(legacy() / "archive" / "a.mid"));
}

// When its move fails, the legacy file stays where it was, so the next call, made outside the
// namespace where the folder is the real one, moves it.
TEST_F(CacheTest, FailedFileMoveIsReportedAndTheNextCallContinues) {
  write_text(legacy() / "archive" / "a.mid", "A");
  fs::create_directories(saved() / "archive");

  // The source folder of the saved library is a file system of its own, so the move into it
  // fails for root too.
  const Isolated first = with_own_file_system(saved() / "archive", [] {
    auto root = keyloft::saved_midi_root();
    return root.ok() ? std::string("moved") : root.error();
  });
  // Skips where the system refuses a user or mount namespace.
  if (!first.made) GTEST_SKIP() << "no mount namespace of our own here: " << first.text;
  // The error names the legacy file's full path, followed by ": " and the reason.
  EXPECT_EQ(first.text.rfind("Cannot migrate " + (legacy() / "archive" / "a.mid").string() + ": ", 0), 0u)
      << first.text;
  EXPECT_TRUE(fs::exists(legacy() / "archive" / "a.mid"));

  EXPECT_TRUE(keyloft::saved_midi_root().ok());
  EXPECT_EQ(read_text(saved() / "archive" / "a.mid"), "A");
}

// Eight threads race over 60 legacy files; every call must succeed, and the legacy folder must be
// gone afterwards.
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

// ---- display titles ---------------------------------------------------------

TEST(ResolveDisplayTitle, Cases) {
  using keyloft::resolve_display_title;
  // A title counts as repeating a machine-made stem when it reads "<id>__<engine>", optionally
  // with ".mid" or ".MIDI", where the engine part is non-empty and has no blanks; the stem that is
  // passed need not match it.
  EXPECT_EQ(resolve_display_title("  My Song  ", "abc", "abc__basic-pitch-tfjs"), "My Song");
  EXPECT_EQ(resolve_display_title("abc__basic-pitch-tfjs.mid", "abc", "abc__basic-pitch-tfjs"), "abc");
  EXPECT_EQ(resolve_display_title("abc__basic-pitch-tfjs", "abc", "abc__basic-pitch-tfjs"), "abc");
  EXPECT_EQ(resolve_display_title("abc__basic-pitch-tfjs", "", "abc__basic-pitch-tfjs"), "abc__basic-pitch-tfjs");
  EXPECT_EQ(resolve_display_title("abc__with blank", "abc", "other"), "abc__with blank");
  EXPECT_EQ(resolve_display_title("abc__", "abc", "other"), "abc__");
  EXPECT_EQ(resolve_display_title("abc__transkun-ort.MIDI", "abc", "other"), "abc");
  // An empty title and an empty id fall back to the trimmed stem.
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

// ---- song and sidecar files ---------------------------------------------------

TEST_F(CacheTest, ConcurrentWritesOfAFileAndItsSidecarTakeTurns) {
  // The song and its sidecar share the stem "item", so both atomic writes use one temporary
  // "item.partial" name; every write must still succeed and each file must end up whole.
  fs::create_directories(base_ / "w");
  const std::string midi(300 * 1024, 'M');
  std::atomic<int> failures{0};
  std::thread a([&] {
    for (int i = 0; i < 20; ++i)
      if (!keyloft::write_saved_file(base_ / "w" / "item.mid", std::string_view(midi)).ok()) ++failures;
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

TEST_F(CacheTest, WriteJsonPrettyIndentsAndSortsWithoutAFinalNewline) {
  // ordered_json keeps insertion order, title before engineId, so the sorted output shows that
  // write_json_pretty does the sorting.
  nlohmann::ordered_json value;
  value["title"] = "Song";
  value["engineId"] = nullptr;
  ASSERT_TRUE(keyloft::write_json_pretty(base_ / "s.json", value).ok());
  EXPECT_EQ(read_text(base_ / "s.json"), "{\n  \"engineId\": null,\n  \"title\": \"Song\"\n}");

  nlohmann::ordered_json nested;
  nested["z"] = nlohmann::ordered_json::object();
  nested["b"] = nlohmann::ordered_json::array();
  // Nested objects are sorted too; empty ones print as {} and [], and 2.5 keeps its fraction.
  nested["a"] = {{"y", 1}, {"x", 2.5}};
  ASSERT_TRUE(keyloft::write_json_pretty(base_ / "n.json", nested).ok());
  EXPECT_EQ(read_text(base_ / "n.json"),
            "{\n  \"a\": {\n    \"x\": 2.5,\n    \"y\": 1\n  },\n  \"b\": [],\n  \"z\": {}\n}");
}

TEST_F(CacheTest, WriteJsonPrettyReportsAnEncodeFailure) {
  // These bytes are not UTF-8, so encoding fails before any temporary or final file is made.
  auto r = keyloft::write_json_pretty(base_ / "bad.json", nlohmann::json{{"title", "\xFF\xFE"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Sidecar encode: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(base_ / "bad.json"));
  EXPECT_FALSE(fs::exists(base_ / "bad.partial"));
}

TEST(EngineIdEntry, AddsNullOrReturnsTheMember) {
  // A default json is null; engine_id_entry turns it into an object holding a null engineId.
  nlohmann::json null_record;
  keyloft::engine_id_entry(null_record);
  EXPECT_EQ(null_record.dump(), R"({"engineId":null})");

  nlohmann::json record = {{"id", "x"}};
  // The returned reference writes straight into the record, and a later call returns the member
  // unchanged.
  keyloft::engine_id_entry(record) = "transkun-ort";
  EXPECT_EQ(record.dump(), R"({"engineId":"transkun-ort","id":"x"})");
  EXPECT_EQ(keyloft::engine_id_entry(record), "transkun-ort");
}
