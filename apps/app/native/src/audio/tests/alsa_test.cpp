// The ALSA device layer against real PCMs of a private configuration: the
// "null" PCM, and "default" redirected into a raw file that is read back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "audio/output/output.hpp"
#include "audio/stream/audio_state.hpp"
#include "audio/tests/signal.hpp"

using namespace keyloft::audio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Shared by the environment and the tests: the temporary directory, and the raw files that the
// "default" and "keyloft_i16" PCMs write into.
fs::path g_dir;
fs::path g_raw;
fs::path g_raw_i16;

// Runs once before the first test and builds a private ALSA configuration, so the tests open only
// the PCMs it defines and the standard ones it includes.
class AlsaEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/keyloft-alsa-XXXXXX";
    g_dir = mkdtemp(tmpl);
    g_raw = g_dir / "out.raw";
    g_raw_i16 = g_dir / "out-i16.raw";
    std::ofstream conf(g_dir / "asound.conf");
    // The first line includes the system's main ALSA configuration, so standard PCMs such as
    // "null" stay defined. "pcm.!default" then replaces the default PCM with a file plugin that
    // discards the audio into "null" and writes the raw samples to g_raw.
    conf << "</usr/share/alsa/alsa.conf>\n"
         << "pcm.!default {\n"
         << "  type file\n"
         << "  slave.pcm \"null\"\n"
         << "  file \"" << g_raw.string() << "\"\n"
         << "  format \"raw\"\n"
         << "  hint { show on description \"Test output to a file\" }\n"
         << "}\n"
         // Takes integer samples only, so the stream is opened as i16.
         << "pcm.keyloft_i16 {\n"
         << "  type linear\n"
         << "  slave { pcm { type file slave.pcm \"null\" file \"" << g_raw_i16.string()
         << "\" format \"raw\" } format S16_LE }\n"
         << "  hint { show on description \"Test 16-bit output to a file\" }\n"
         << "}\n";
    conf.close();
    // Set before any test touches ALSA; the last argument 1 replaces any value already in the
    // environment.
    setenv("ALSA_CONFIG_PATH", (g_dir / "asound.conf").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(g_dir, ec);
  }
};

// Registered during static initialisation, so gtest owns the environment and runs its SetUp before
// any test.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AlsaEnv);

// Parses aplay -L: name lines start in the first column and description lines are indented, so
// only unindented lines are kept, with their line endings stripped. The result is empty when the
// command cannot be started.
std::vector<std::string> aplay_names() {
  std::vector<std::string> names;
  FILE* p = popen("aplay -L 2>/dev/null", "r");
  if (p == nullptr) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty() && s[0] != ' ' && s[0] != '\t') names.push_back(s);
  }
  pclose(p);
  return names;
}

using keyloft::audio::testing::goertzel;

// Reads back the first channel of a raw file, from the first sound on.
std::vector<float> read_back(const fs::path& file, SampleFormat format, std::size_t channels) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> mono;
  // A sample is 4 bytes for F32 and 2 bytes otherwise. The loop moves one whole frame at a time,
  // keeps only the first channel and drops a trailing partial frame.
  const std::size_t width = format == SampleFormat::F32 ? 4 : 2;
  for (std::size_t i = 0; i + width * channels <= bytes.size(); i += width * channels) {
    if (format == SampleFormat::F32) {
      float v;
      std::memcpy(&v, &bytes[i], 4);
      mono.push_back(v);
    } else {
      std::uint16_t v;
      std::memcpy(&v, &bytes[i], 2);
      // I16 is read as signed; any other 2-byte format is read as unsigned around 32768. Both map
      // to about -1..1, so an I16 value of 16384 gives 0.5.
      mono.push_back(format == SampleFormat::I16 ? std::int16_t(v) / 32768.0f : (v - 32768) / 32768.0f);
    }
  }
  // The stream may run a little before the note arrives.
  const auto onset = std::find_if(mono.begin(), mono.end(), [](float v) { return v != 0.0f; });
  // An all-zero file gives an empty vector, which then fails the size check in expect_a440.
  mono.erase(mono.begin(), onset);
  return mono;
}

// Polls every 10 ms for up to 500 tries, about 5 s, until the file is larger than size bytes. On
// timeout it returns without failing and leaves that to the assertions.
void wait_for_bytes(const fs::path& file, std::uintmax_t size) {
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::file_size(file, ec) > size) return;
    std::this_thread::sleep_for(10ms);
  }
}

// Judges half a second at 48 kHz: the energy at 440 Hz must be over 100 times the energy at the
// neighbouring semitones, 415.3 and 466.2 Hz, and the peak must lie in (0.2, 1.0].
void expect_a440(std::vector<float> mono) {
  ASSERT_GE(mono.size(), 24000u);
  mono.resize(24000);
  const double rate = 48000;
  const double at = goertzel(mono, 440.0, rate);
  EXPECT_GT(at, 100.0 * goertzel(mono, 415.3, rate));
  EXPECT_GT(at, 100.0 * goertzel(mono, 466.2, rate));
  float peak = 0.0f;
  for (float v : mono) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.2f);
  EXPECT_LE(peak, 1.0f);
}

}  // namespace

// The host's raw list must equal aplay -L and contain "null". list_output_devices must then prefix
// each id with "alsa:", mark only "alsa:default" as default and leave "null" out.
TEST(AlsaOutput, ListingIsAplaysLessTheDiscardingDevice) {
  auto host = alsa_output_host();
  auto raw = host->output_devices();
  ASSERT_TRUE(raw) << raw.error();
  std::vector<std::string> all;
  for (const auto& d : *raw) all.push_back(d.name);
  EXPECT_EQ(all, aplay_names());
  EXPECT_NE(std::find(all.begin(), all.end(), "null"), all.end());

  auto list = list_output_devices(*host);
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> ours;
  for (const auto& d : *list) {
    // rfind from position 0 matches only at the start, so this checks for the prefix.
    ASSERT_EQ(d.id.rfind("alsa:", 0), 0u);
    ours.push_back(d.id.substr(5));
    EXPECT_EQ(d.isDefault, d.id == "alsa:default");
  }
  std::erase(all, "null");
  EXPECT_EQ(ours, all);
  EXPECT_NE(std::find(ours.begin(), ours.end(), "default"), ours.end());
}

TEST(AlsaOutput, NullDeviceRunsAndStops) {
  auto host = alsa_output_host();
  auto engine = std::make_shared<SharedEngine>();
  ::testing::internal::CaptureStderr();
  auto stream = open_output_stream(*host, engine, std::string("alsa:null"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stream) << stream.error();
  // Opening the stream logs the chosen device on stderr, and the test checks that the log names
  // "device null".
  EXPECT_NE(err.find("device null"), std::string::npos) << err;
  {
    std::lock_guard lock(engine->lock);
    engine->engine.note_on(60, 100);
  }
  std::this_thread::sleep_for(100ms);
  // Stopping the stream must take less than a second.
  const auto start = std::chrono::steady_clock::now();
  stream->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The callback rendered, at about real-time pace: after 100 ms the note
  // is past its attack but far from a second into its sustain.
  std::lock_guard lock(engine->lock);
  EXPECT_NE(engine->engine.voices[0].stage, EnvelopeStage::Attack);
  EXPECT_GT(engine->engine.voices[0].level, 0.5f);
}

TEST(AlsaOutput, UnknownPcmIsAnError) {
  auto host = alsa_output_host();
  // A PCM name that no configuration defines must fail, with a non-empty error text.
  auto config = host->default_output_config("keyloft_no_such_pcm");
  ASSERT_FALSE(config);
  EXPECT_FALSE(config.error().empty());
}

TEST(AlsaOutput, NoteOnReachesTheDefaultDeviceAt440Hz) {
  auto host = alsa_output_host();
  // The reported format and channel count are kept because the file plugin writes samples as the
  // stream was opened, and read_back decodes them with these values.
  auto config = host->default_output_config("default");
  ASSERT_TRUE(config) << config.error();
  ASSERT_NE(config->format, SampleFormat::Other);

  auto engine = std::make_shared<SharedEngine>();
  auto started = start_audio_worker(host, engine);
  ASSERT_TRUE(started) << started.error();
  {
    AudioState state = *started;
    ::testing::internal::CaptureStderr();
    // Stderr is captured here only to keep the stream's log lines out of the test output.
    auto on = audio_note_on(state, 69, 127);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(on.ok) << on.error;
    // 48000 * 8 bytes is one second of 48 kHz stereo f32, at 8 bytes a frame.
    wait_for_bytes(g_raw, 48000 * 8);                                     // about a second
    auto off = audio_set_output_device(state, std::string("alsa:null"));  // closes the file
    ASSERT_TRUE(off.ok) << off.error;
  }
  expect_a440(read_back(g_raw, config->format, config->channels));
}

TEST(AlsaOutput, IntegerOnlyDeviceGetsI16) {
  auto host = alsa_output_host();
  // keyloft_i16 is a linear plugin over an S16_LE slave, so its default format must come back as
  // I16.
  auto config = host->default_output_config("keyloft_i16");
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->format, SampleFormat::I16);

  auto engine = std::make_shared<SharedEngine>();
  auto started = start_audio_worker(host, engine);
  ASSERT_TRUE(started) << started.error();
  {
    AudioState state = *started;
    ::testing::internal::CaptureStderr();
    // The device is switched before the note, so the note renders into g_raw_i16, and the captured
    // log must name both the device and the i16 format.
    ASSERT_TRUE(audio_set_output_device(state, std::string("alsa:keyloft_i16")).ok);
    auto on = audio_note_on(state, 69, 127);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(on.ok) << on.error;
    EXPECT_NE(err.find("device keyloft_i16"), std::string::npos) << err;
    EXPECT_NE(err.find("i16"), std::string::npos) << err;
    // 48000 * 4 bytes is one second of 48 kHz stereo 16-bit, at 4 bytes a frame.
    wait_for_bytes(g_raw_i16, 48000 * 4);
    ASSERT_TRUE(audio_set_output_device(state, std::string("alsa:null")).ok);
  }
  expect_a440(read_back(g_raw_i16, SampleFormat::I16, config->channels));
}
