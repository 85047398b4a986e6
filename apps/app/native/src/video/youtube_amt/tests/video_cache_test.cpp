// The per-video cache in a private XDG_CACHE_HOME.
#include "video/youtube_amt/video_cache.hpp"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "test-support/scoped_env.hpp"
#include "lib/text.hpp"
#include "library_store/youtube_sidecar.hpp"

namespace fs = std::filesystem;
using namespace keyloft::youtube_amt;
using json = nlohmann::ordered_json;

namespace {

// Encodes arbitrary bytes, including NUL, since the span carries an explicit length.
std::string b64(const std::string& bytes) {
  return keyloft::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// The explicit length of 13 keeps the embedded NULs; the tag byte makes 14, the smallest size
// passes_midi_check accepts.
std::string midi(char tag = 'x') { return std::string("MThd\0\0\0\x06\0\0\0\x01\0", 13) + tag; }  // 14 bytes

class VideoCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kl-vcache-XXXXXX";
    root = ::mkdtemp(pattern);
    // The cache becomes root/com.keyloft.app, and saved MIDI goes under its midi-saved/youtube.
    env.set("XDG_CACHE_HOME", root.string());
    cache = root / "com.keyloft.app";
    midi_dir = cache / "midi-saved" / "youtube";
  }
  void TearDown() override { fs::remove_all(root); }
  static void write(const fs::path& path, const std::string& text) {
    // Parent folders are created, so tests can plant files deep inside the cache.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root, cache, midi_dir;
  keyloft::testing::ScopedEnv env;
};

}  // namespace

TEST_F(VideoCache, WriteThenReadBack) {
  // Thirteen bytes is one short of the 14 the MIDI check needs, so the write fails and leaves no
  // file.
  EXPECT_EQ(write_midi("abc", "basic-pitch-ort", b64(midi().substr(0, 13)), "T").error(), "youtube:failed");
  EXPECT_FALSE(fs::exists(midi_dir / "abc__basic-pitch-ort.mid"));
  // Text that is not base64, a malformed string and empty input all fail; empty input fails either
  // at decoding or at the size check.
  for (const char* bad : {"not base64!", "TVRoZA=", ""})
    EXPECT_EQ(write_midi("abc", "e", bad, {}).error(), "youtube:failed");
  // Ids of white space only are refused for either the video or the engine.
  for (auto [video, engine] : {std::pair{" ", "e"}, {"abc", "\t"}})
    EXPECT_EQ(write_midi(video, engine, b64(midi()), {}).error(), "youtube:failed");

  const fs::path path = midi_dir / "abc__basic-pitch-ort.mid";
  // The base64 is trimmed before decoding, and the answer carries the trimmed text; the title is
  // stored trimmed, as "Clair".
  auto written = write_midi("abc", "basic-pitch-ort", "  " + b64(midi()) + "\n", std::string_view(" Clair "));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->dump(), json({{"base64", b64(midi())},
                                   {"path", path.string()},
                                   {"videoId", "abc"},
                                   {"fileName", "abc__basic-pitch-ort.mid"},
                                   {"engineId", "basic-pitch-ort"},
                                   {"fromCache", false}})
                                 .dump());
  EXPECT_EQ(read(path), midi());
  EXPECT_FALSE(fs::exists(midi_dir / "abc__basic-pitch-ort.partial"));
  auto sidecar = keyloft::library::read_youtube_sidecar(path);
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->title, "Clair");
  EXPECT_EQ(sidecar->video_id, "abc");
  EXPECT_EQ(sidecar->engine_id, "basic-pitch-ort");

  // A hit answers fromCache true; a read without a title leaves the stored title alone.
  auto hit = read_midi("abc", "basic-pitch-ort", std::nullopt);
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ((*hit)["fromCache"], true);
  EXPECT_EQ((*hit)["base64"], b64(midi()));
  EXPECT_EQ(keyloft::library::read_youtube_sidecar(path)->title, "Clair");  // blank request keeps it
  // A non-blank title given on read is trimmed and replaces the stored one.
  ASSERT_TRUE(read_midi("abc", "basic-pitch-ort", std::string_view("  New  ")).ok());
  EXPECT_EQ(keyloft::library::read_youtube_sidecar(path)->title, "New");

  // A missing item answers JSON null, not an error, while a blank id is an error.
  EXPECT_TRUE(read_midi("abc", "transkun-ort", std::nullopt)->is_null());
  EXPECT_EQ(read_midi(" ", "e", std::nullopt).error(), "youtube:failed");
}

TEST_F(VideoCache, StoredFileThatIsNotMidiIsDropped) {
  ASSERT_TRUE(write_midi("abc", "e", b64(midi()), std::nullopt).ok());
  // The right name with HTML content fails the MIDI check. The read then deletes the file and
  // answers null, but leaves the .json sidecar in place.
  write(midi_dir / "abc__e.mid", "<!doctype html><html>oops</html>");
  EXPECT_TRUE(read_midi("abc", "e", std::nullopt)->is_null());
  EXPECT_FALSE(fs::exists(midi_dir / "abc__e.mid"));
  EXPECT_TRUE(fs::exists(midi_dir / "abc__e.json"));  // the sidecar stays
  // A folder at the item's name counts as no stored MIDI.
  fs::create_directories(midi_dir / "dir__e.mid");
  EXPECT_TRUE(read_midi("dir", "e", std::nullopt)->is_null());
  // A stored name that links to a file outside the library is not read.
  write(root / "outside.mid", midi('o'));
  // A link at the item's name answers null, and the file it points to is left unchanged.
  fs::create_symlink(root / "outside.mid", midi_dir / "link__e.mid");
  EXPECT_TRUE(read_midi("link", "e", std::nullopt)->is_null());
  EXPECT_EQ(read(root / "outside.mid"), midi('o'));
}

TEST_F(VideoCache, IdsBecomeSafeFileNames) {
  auto written = write_midi("a/b c", "e", b64(midi()), std::nullopt);
  ASSERT_TRUE(written.ok());
  // Characters such as "/" and " " become "_" in the file name, while the answer keeps the id as
  // it was given.
  EXPECT_EQ((*written)["fileName"], "a_b_c__e.mid");
  EXPECT_EQ((*written)["videoId"], "a/b c");
  // Each ".." id becomes "__", and the "__" separator joins them into "______.mid" inside the
  // folder.
  ASSERT_TRUE(write_midi("..", "..", b64(midi()), std::nullopt).ok());
  EXPECT_TRUE(fs::exists(midi_dir / "______.mid"));  // "__", "__" and "__"
}

TEST_F(VideoCache, AudioSizeAndClear) {
  // No audio folder fails, and so does an empty audio.wav below.
  EXPECT_EQ(read_audio("v1").error(), "youtube:failed");
  write(cache / "youtube-audio" / "v1" / "audio.wav", "");
  EXPECT_EQ(read_audio("v1").error(), "youtube:failed");
  write(cache / "youtube-audio" / "v_1" / "audio.wav", "RIFF1234");
  // The id "v 1" is looked up as folder v_1, and the answer echoes the id as given.
  EXPECT_EQ(read_audio("v 1")->dump(), json({{"base64", b64("RIFF1234")}, {"videoId", "v 1"}}).dump());
  // A sound track past the answer limit (a sparse file) is refused, pointing to the file route:
  // 8 MiB as base64 already held the page for most of a second.
  write(cache / "youtube-audio" / "long" / "audio.wav", "RIFF");
  // Sizes just past the limit and at 8 MiB are both refused with kAudioTooLargeForAnswer, while
  // open_audio_file still opens them for the file route.
  for (const std::uint64_t size : {kMaxAudioAnswerBytes + 1, std::uint64_t{8} << 20}) {
    fs::resize_file(cache / "youtube-audio" / "long" / "audio.wav", size);
    EXPECT_EQ(read_audio("long").error(), kAudioTooLargeForAnswer) << size;
    EXPECT_TRUE(open_audio_file("long").ok()) << "the route serves it";
  }
  fs::resize_file(cache / "youtube-audio" / "long" / "audio.wav", kMaxAudioAnswerBytes);
  // At exactly the limit the read succeeds; base64 length is ceil(n / 3) × 4, written (n + 2) / 3
  // * 4, so 8 bytes give 12.
  EXPECT_EQ((*read_audio("long"))["base64"].get<std::string>().size(), (kMaxAudioAnswerBytes + 2) / 3 * 4);

  fs::remove_all(cache);
  // With no cache folder, the size is 0 and nothing is removed.
  EXPECT_EQ(cache_size()->dump(), R"({"bytes":0})");
  EXPECT_EQ(clear_cache()->dump(), R"({"removedDirs":0})");
  write(cache / "youtube-audio" / "v1" / "audio.wav", "RIFF1234");
  ASSERT_TRUE(write_midi("v1", "e", b64(midi()), std::string_view("T")).ok());
  // The size adds the 8-byte audio, the 14-byte MIDI and its sidecar.
  EXPECT_EQ((*cache_size())["bytes"], 8 + 14 + fs::file_size(midi_dir / "v1__e.json"));
  // The audio folder and midi-saved/youtube are removed, while midi-saved itself stays.
  EXPECT_EQ(clear_cache()->dump(), R"({"removedDirs":2})");
  EXPECT_FALSE(fs::exists(cache / "youtube-audio"));
  EXPECT_FALSE(fs::exists(midi_dir));
  EXPECT_TRUE(fs::exists(cache / "midi-saved"));
}

TEST_F(VideoCache, AudioPathHasTheChecksOfTheRead) {
  write(cache / "youtube-audio" / "v1" / "audio.wav", "");
  write(cache / "youtube-audio" / "v_2" / "audio.wav", "RIFF1234");
  write(cache / "youtube-audio" / "__" / "audio.wav", "RIFF1234");
  fs::create_directories(cache / "youtube-audio" / "v3" / "audio.wav");
  // Every id the read refuses, the path refuses with the same text; ids are sanitised alike.
  for (const char* id : {"", "  ", "v0", "v1", "v3"}) {
    EXPECT_EQ(open_audio_file(id).error(), "youtube:failed") << id;
    EXPECT_EQ(read_audio(id).error(), "youtube:failed") << id;
  }
  // Comparing the device and inode of the opened descriptor with those of the expected file shows
  // exactly which file was opened.
  const auto opened_is = [](std::string_view id, const fs::path& path) {
    auto file = open_audio_file(id);
    struct stat got {};
    struct stat want {};
    return file && ::fstat(file->get(), &got) == 0 && ::stat(path.c_str(), &want) == 0 && got.st_ino == want.st_ino &&
           got.st_dev == want.st_dev;
  };
  EXPECT_TRUE(opened_is("v 2", cache / "youtube-audio" / "v_2" / "audio.wav"));
  EXPECT_TRUE(opened_is("v/2", cache / "youtube-audio" / "v_2" / "audio.wav"));
  // ".." becomes "__", so the open stays inside youtube-audio.
  EXPECT_TRUE(opened_is("..", cache / "youtube-audio" / "__" / "audio.wav"));
}

TEST_F(VideoCache, AudioIsNeverReadThroughALink) {
  // Files outside the cache, and a folder of them, that links in the cache lead to.
  write(root / "private.txt", "RIFF-private");
  write(root / "elsewhere" / "audio.wav", "RIFF-elsewhere");
  write(cache / "youtube-audio" / "real" / "audio.wav", "RIFF-real");
  const fs::path audio = cache / "youtube-audio";
  fs::create_directories(audio / "fileLink");
  fs::create_symlink(root / "private.txt", audio / "fileLink" / "audio.wav");
  fs::create_directories(audio / "passwd");
  fs::create_symlink("/etc/passwd", audio / "passwd" / "audio.wav");
  fs::create_directories(audio / "inside");
  fs::create_symlink("../real/audio.wav", audio / "inside" / "audio.wav");  // even one within the cache
  fs::create_symlink(root / "elsewhere", audio / "folderLink");
  fs::create_symlink(audio / "real", audio / "folderInside");
  const auto answer = [](const auto& result) { return result ? std::string("served") : result.error(); };
  // A link at the file, or at the per-video folder, is refused, even when it points back into the
  // cache.
  for (const char* id : {"fileLink", "passwd", "inside", "folderLink", "folderInside"}) {
    EXPECT_EQ(answer(read_audio(id)), "youtube:failed") << id;
    EXPECT_EQ(answer(open_audio_file(id)), "youtube:failed") << id;
  }
  // The audio folder itself as a link out of the cache.
  fs::rename(audio, root / "moved-audio");
  fs::create_symlink(root / "moved-audio", audio);
  // A link at the audio folder itself is refused as well.
  EXPECT_EQ(answer(read_audio("real")), "youtube:failed");
  // The cache folder may itself lie behind a link (a cache on another disk).
  fs::remove(audio);
  fs::rename(root / "moved-audio", audio);
  // A link above the cache folder is followed; only the part from youtube-audio downward must hold
  // no link.
  fs::rename(cache, root / "cache-disk");
  fs::create_symlink(root / "cache-disk", cache);
  EXPECT_EQ((*read_audio("real"))["base64"], b64("RIFF-real"));
}

TEST_F(VideoCache, WritesOfOneItemTakeTurns) {
  // A retried job writes the same item while the first write still runs:
  // each write is whole, with its own sidecar, and no temporary file stays.
  std::vector<std::thread> threads;
  // Eight threads each make 20 writes to the same item, each thread with its own tag byte.
  for (char tag = 'a'; tag < 'a' + 8; ++tag)
    threads.emplace_back([tag] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(write_midi("same", "e", b64(midi(tag)), std::string_view("T")).ok());
    });
  for (auto& t : threads) t.join();
  // The surviving file is whole: 14 bytes starting with "MThd", with a readable sidecar and no
  // .partial left.
  std::string bytes = read(midi_dir / "same__e.mid");
  EXPECT_EQ(bytes.size(), 14u);
  EXPECT_TRUE(bytes.starts_with("MThd"));
  EXPECT_TRUE(keyloft::library::read_youtube_sidecar(midi_dir / "same__e.mid"));
  EXPECT_FALSE(fs::exists(midi_dir / "same__e.partial"));
}
