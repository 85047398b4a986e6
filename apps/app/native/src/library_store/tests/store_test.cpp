// The saved library's data layer: the saved root and the legacy move,
// display titles, song and sidecar writers.

#include "library_store/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test-support/scoped_env.hpp"

namespace fs = std::filesystem;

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

}  // namespace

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
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write_text(legacy() / "archive" / "a.mid", "A");
  fs::create_directories(saved() / "archive");
  fs::permissions(saved() / "archive", fs::perms::owner_read | fs::perms::owner_exec);  // no new names

  auto root = keyloft::saved_midi_root();
  fs::permissions(saved() / "archive", fs::perms::owner_all);
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().rfind("Cannot migrate " + (legacy() / "archive" / "a.mid").string() + ": ", 0), 0u)
      << root.error();
  EXPECT_TRUE(fs::exists(legacy() / "archive" / "a.mid"));

  EXPECT_TRUE(keyloft::saved_midi_root().ok());
  EXPECT_EQ(read_text(saved() / "archive" / "a.mid"), "A");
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

// ---- song and sidecar files ---------------------------------------------------

TEST_F(CacheTest, ConcurrentWritesOfAFileAndItsSidecarTakeTurns) {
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
  EXPECT_EQ(read_text(base_ / "n.json"),
            "{\n  \"a\": {\n    \"x\": 2.5,\n    \"y\": 1\n  },\n  \"b\": [],\n  \"z\": {}\n}");
}

TEST_F(CacheTest, WriteJsonPrettyReportsAnEncodeFailure) {
  auto r = keyloft::write_json_pretty(base_ / "bad.json", nlohmann::json{{"title", "\xFF\xFE"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Sidecar encode: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(base_ / "bad.json"));
  EXPECT_FALSE(fs::exists(base_ / "bad.partial"));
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
