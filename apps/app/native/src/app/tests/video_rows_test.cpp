// The video, per-video cache and model cache rows of the application's
// dispatcher: arguments, answers and events as the pages get them, with the
// fake yt-dlp and Debian's ffmpeg in a private HOME.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_commands.hpp"
#include "app/file_routes.hpp"
#include "permissions/acl.hpp"
#include "shell/bridge.hpp"
#include "lib/text.hpp"
#include "test-support/commands.hpp"
#include "video/youtube_fetch/tests/tool_box.hpp"

using namespace keyloft;
using json = nlohmann::json;
using keyloft::testing::ToolBox;

namespace {

std::string b64(const std::string& bytes) {
  // The string's bytes are reinterpreted as unsigned bytes, so arbitrary binary data is encoded
  // unchanged.
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// The length 14 is given because the bytes contain NULs. Built from the pointer alone, the string
// would end at the first NUL after "MThd".
const std::string kMidi("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14);
constexpr const char* kUrl = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

class VideoRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each event is stored as its name, a space and the payload's JSON text. The event test later
    // splits the string at that prefix.
    app.set_emitter([this](const std::string& event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      events.push_back(event + " " + payload.dump());
    });
  }
  // The call through the application's table; a task's answer is waited for.
  shell::Answer call(const std::string& name, json args = json::object()) {
    ::testing::internal::CaptureStderr();
    // Stderr is captured and thrown away to keep the test output quiet. The result reports whether
    // a row took the name and whether an answer came back.
    auto r = keyloft::testing::call_command(dispatch_app_command, app, name, std::move(args));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.routed) << name;
    EXPECT_TRUE(r.answer.has_value()) << name << " was not answered";
    // A missing answer becomes a failure, so the caller's checks fail with a message instead of
    // reading an empty value.
    return r.answer.value_or(shell::Answer::failure("no answer"));
  }
  std::vector<std::string> taken_events() {
    std::lock_guard lock(mutex);
    // The events are handed back and the list is emptied in one step under the lock.
    return std::exchange(events, {});
  }

  ToolBox box;
  shell::AppHandle app;
  std::mutex mutex;
  std::vector<std::string> events;
};

}  // namespace

TEST_F(VideoRows, CacheRowsWriteReadMeasureAndClear) {
  // A transcription that was never written is answered ok with a null value, not with an error.
  auto missing = call("youtube_read_midi", {{"videoId", "dQw4w9WgXcQ"}, {"engineId", "basic-pitch-tfjs"}});
  ASSERT_TRUE(missing.ok) << missing.error;
  EXPECT_EQ(missing.value, nullptr);

  auto written = call("youtube_write_midi", {{"videoId", "dQw4w9WgXcQ"},
                                             {"engineId", "basic-pitch-tfjs"},
                                             {"base64", b64(kMidi)},
                                             {"title", "Clair de lune"}});
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(written.value["fromCache"], false);
  // The cached file name joins the video id and the engine id with "__" and ends in ".mid".
  EXPECT_EQ(written.value["fileName"], "dQw4w9WgXcQ__basic-pitch-tfjs.mid");

  auto read =
      call("youtube_read_midi", {{"videoId", "dQw4w9WgXcQ"}, {"engineId", "basic-pitch-tfjs"}, {"title", nullptr}});
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value["base64"], b64(kMidi));
  EXPECT_EQ(read.value["path"], written.value["path"]);
  EXPECT_EQ(read.value["fromCache"], true);
  // Another engine's transcription of the same video is a separate file.
  EXPECT_EQ(call("youtube_read_midi", {{"videoId", "dQw4w9WgXcQ"}, {"engineId", "transkun-ort"}}).value, nullptr);

  auto size = call("youtube_cache_size");
  ASSERT_TRUE(size.ok) << size.error;
  // The cache size counts at least the bytes written. After clearing, it is 0 and the read is null
  // again.
  EXPECT_GE(size.value["bytes"].get<std::uint64_t>(), kMidi.size());
  EXPECT_TRUE(call("youtube_clear_cache").ok);
  EXPECT_EQ(call("youtube_cache_size").value["bytes"], 0);
  EXPECT_EQ(call("youtube_read_midi", {{"videoId", "dQw4w9WgXcQ"}, {"engineId", "basic-pitch-tfjs"}}).value, nullptr);
}

// Each refusal must contain its fragment. Some fragments name the offending argument, the others
// are error codes.
TEST_F(VideoRows, ArgumentsAreCheckedByEveryRow) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // The cases include a URL shaped like a command-line option and a file name that climbs out of
  // its folder; both must be refused before any tool runs.
  const std::vector<Case> cases{
      {"youtube_read_midi", {{"engineId", "e"}}, "missing"},
      {"youtube_read_midi", {{"videoId", "  "}, {"engineId", "e"}}, "youtube:failed"},
      {"youtube_write_midi",
       {{"videoId", "v"}, {"engineId", "e"}, {"base64", b64("not midi at all")}},
       "youtube:failed"},
      {"youtube_write_midi", {{"videoId", "v"}, {"engineId", "e"}, {"base64", 5}}, "base64"},
      {"youtube_read_audio", {{"videoId", "never-fetched"}}, "youtube:failed"},
      {"youtube_fetch_audio", {{"url", "--exec=touch /tmp/x"}, {"videoId", "v"}}, "youtube:failed"},
      {"youtube_fetch_audio", {{"url", kUrl}}, "videoId"},
      {"youtube_search", {{"query", "q"}, {"limit", -1}}, "limit"},
      {"amt_engine_read_transkun_file", {{"name", "../params.json"}}, "youtube:amt_engine"},
      {"amt_engine_read_transkun_file", json::object(), "name"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
    EXPECT_NE(a.error.find(c.error), std::string::npos) << c.command << " " << c.args.dump() << " -> " << a.error;
  }
  // The fake tool records every call, so an empty record shows that checking happened before any
  // launch.
  EXPECT_TRUE(box.calls().empty());  // no refused call reached yt-dlp
}

TEST_F(VideoRows, ModelCacheStatusAndDelete) {
  // With nothing downloaded, both status and delete report the model absent at 0 bytes. Deleting
  // an absent model is not an error.
  auto status = call("amt_engine_transkun_status");
  ASSERT_TRUE(status.ok) << status.error;
  // (Compared as values: the answer keeps its own key order.)
  EXPECT_EQ(json::parse(status.value.dump()), json({{"present", false}, {"bytes", 0}}));
  EXPECT_EQ(json::parse(call("amt_engine_delete_transkun").value.dump()), json({{"present", false}, {"bytes", 0}}));
}

TEST_F(VideoRows, SearchAndFetchThroughTheFakeToolWithEventsInOrder) {
  // Each told stage prints the given text. The search output has a padded title.
  box.install_all();
  box.tell("search", "out", "{\"id\":\"dQw4w9WgXcQ\",\"title\":\" Song \",\"duration\":61,\"channel\":\"Chan\"}\n");
  // The padded query is accepted with a null limit. The answer trims the title and renames
  // duration to durationSec.
  auto found = call("youtube_search", {{"query", "  song  "}, {"limit", nullptr}});
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.value["results"].dump(),
            R"([{"videoId":"dQw4w9WgXcQ","title":"Song","durationSec":61,"channel":"Chan"}])");

  box.tell("probe", "out", R"({"title":"Song","duration":1,"age_limit":0})");
  box.tell("download", "out", "[download]  42.7% of 1MiB\n[download] 100% of 1MiB\n");
  auto fetched = call("youtube_fetch_audio", {{"url", kUrl}, {"videoId", "dQw4w9WgXcQ"}});
  ASSERT_TRUE(fetched.ok) << fetched.error;
  EXPECT_EQ(fetched.value["title"], "Song");
  EXPECT_EQ(fetched.value["videoId"], "dQw4w9WgXcQ");
  // Stages in order; a fraction is compared as a number (42.7 % is not exactly 0.427).
  const std::vector<std::pair<std::string, std::optional<double>>> expected{
      {"tools", std::nullopt}, {"probe", std::nullopt}, {"download", std::nullopt},
      {"download", 0.427},     {"download", 1.0},       {"download", 1.0}};
  // Six progress events for a single video: a null progress for tools, probe and the first
  // download event, then the download lines' 42.7% and 100% as fractions, and a second 1.0.
  const auto events = taken_events();
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string prefix = "youtube-fetch-progress ";
    ASSERT_EQ(events[i].rfind(prefix, 0), 0u) << events[i];
    // The payload is the text after the event-name prefix, as stored by the emitter.
    const auto payload = json::parse(events[i].substr(prefix.size()));
    EXPECT_EQ(payload["videoId"], "dQw4w9WgXcQ") << events[i];
    EXPECT_EQ(payload["stage"], expected[i].first) << events[i];
    if (expected[i].second)
      EXPECT_NEAR(payload["progress"].get<double>(), *expected[i].second, 1e-9) << events[i];
    else
      EXPECT_TRUE(payload["progress"].is_null()) << events[i];
  }

  // The fetched WAV comes back to the page whole.
  auto audio = call("youtube_read_audio", {{"videoId", "dQw4w9WgXcQ"}});
  ASSERT_TRUE(audio.ok) << audio.error;
  // A decoding failure gives an empty optional, which the ASSERT catches before the bytes are
  // read.
  auto bytes = decode_base64(audio.value["base64"].get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
  // At 16 bits, 22050 samples give 44100 bytes per channel, above the 40000 checked.
  EXPECT_GT(call("youtube_cache_size").value["bytes"].get<std::uint64_t>(), 40000u);  // 1 s of 22050 Hz 16-bit
}

TEST_F(VideoRows, FileRoutesServeWhatTheCommandsReadUnderTheirPermission) {
  install_app_permissions();
  auto queue = std::make_shared<shell::MainQueue>();
  shell::Bridge bridge("0123456789abcdefghij", queue, [](std::uint64_t, std::uint32_t, const nlohmann::json&) {});
  // Routes are checked against the same local-origin ACL the commands use.
  bridge.set_acl([](std::string_view window, std::string_view key) {
    return acl::check_command(window, key, acl::Origin::Local);
  });
  install_file_routes(bridge);
  // The true flag marks the calling document as one the routes accept. The same path with false is
  // refused below.
  const shell::CallOrigin page{"main", true, "0123456789abcdefghij", 1};
  const auto audio = box.cache() / "youtube-audio" / "dQw4w9WgXcQ" / "audio.wav";
  std::filesystem::create_directories(audio.parent_path());
  // Eight bytes beginning with "RIFF" are written where the route and the command look for the
  // video's audio.
  std::ofstream(audio, std::ios::binary) << "RIFF1234";
  // Links out of the cache: at audio.wav, and at the video's folder.
  std::ofstream(box.cache() / "private.txt", std::ios::binary) << "RIFF-private";
  std::filesystem::create_directories(box.cache() / "youtube-audio" / "fileLinkAa1");
  // One link gives a video folder an audio.wav that leads outside the cache. Another makes a whole
  // video folder a link. Both must answer 404.
  std::filesystem::create_symlink(box.cache() / "private.txt",
                                  box.cache() / "youtube-audio" / "fileLinkAa1" / "audio.wav");
  std::filesystem::create_symlink(audio.parent_path(), box.cache() / "youtube-audio" / "folderLink1");

  // The path whose file the route opened (its identity).
  const auto path_of = [&](const shell::FileHandle& file) {
    struct stat got {};
    struct stat want {};
    const bool same = file && ::fstat(file.get(), &got) == 0 && ::stat(audio.c_str(), &want) == 0 &&
                      got.st_ino == want.st_ino && got.st_dev == want.st_dev;
    return same ? audio.string() : std::string("another file");
  };
  struct Case {
    std::string path;
    unsigned status;
    std::string text;  // the file's path when 200 (the file the route opened)
  };
  // A 200 case compares the opened file. A 404 case compares the error code in the answer text.
  const std::vector<Case> cases = {
      {std::string(kYoutubeAudioRoute) + "dQw4w9WgXcQ", 200, audio.string()},
      {std::string(kYoutubeAudioRoute) + "missing0000", 404, "youtube:failed"},
      {std::string(kYoutubeAudioRoute) + "../dQw4w9WgXcQ", 404, "youtube:failed"},
      {std::string(kYoutubeAudioRoute) + "fileLinkAa1", 404, "youtube:failed"},
      {std::string(kYoutubeAudioRoute) + "folderLink1", 404, "youtube:failed"},
      {std::string(kTranskunFileRoute) + "params.json", 404, "youtube:amt_engine"},  // not downloaded
      {std::string(kTranskunFileRoute) + "../params.json", 404, "youtube:amt_engine"},
      {std::string(kTranskunFileRoute) + "model.onnx", 404, "youtube:amt_engine"},
  };
  for (const auto& c : cases) {
    const auto answer = bridge.resolve_file(c.path, page);
    // Every case here is answered, so the dereferences below are reached only with a value.
    ASSERT_TRUE(answer.has_value()) << c.path;
    EXPECT_EQ(answer->status, c.status) << c.path;
    EXPECT_EQ(answer->status == 200 ? path_of(answer->file) : answer->text, c.text) << c.path;
  }
  // The command answers the same file.
  EXPECT_EQ(call("youtube_read_audio", {{"videoId", "dQw4w9WgXcQ"}}).value["base64"], b64("RIFF1234"));
  // A document of another origin is refused before any lookup.
  const auto foreign =
      bridge.resolve_file(std::string(kYoutubeAudioRoute) + "dQw4w9WgXcQ", {"main", false, "0123456789abcdefghij", 1});
  ASSERT_TRUE(foreign.has_value());
  EXPECT_EQ(foreign->status, 403u);
  EXPECT_EQ(foreign->text, "Command youtube_read_audio not allowed by ACL");
}
