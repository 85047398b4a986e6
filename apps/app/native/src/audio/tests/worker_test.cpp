/*
 * Drives the audio worker from start_audio_worker through the AudioState command functions, each
 * answering an AudioAnswer. The FakeHost and SharedEngine are shared with the test, which injects
 * faults on the host and counts builds and live streams. It also pumps rendered samples and reads
 * engine state under engine->lock. Stream opening is lazy: audio_ensure, note-on and blip open a
 * stream when none runs, while note-off, all-off, volume and mute apply to the engine without one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/stream/audio_state.hpp"
#include "audio/tests/fake_host.hpp"

using namespace keyloft::audio;
using keyloft::audio::testing::FakeHost;
using namespace std::chrono_literals;

namespace {

// A worker on a fake device layer, with the engine in reach.
struct Rig {
  // Held by shared_ptr so the test can still set fault fields after the worker takes the host.
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<SharedEngine> engine = std::make_shared<SharedEngine>();
  // Optional because the AudioState is built later from the worker's start result.
  std::optional<AudioState> state;

  Rig() {
    auto started = start_audio_worker(host, engine);
    EXPECT_TRUE(started);
    state.emplace(*started);
  }
  // Waits until every command sent so far has been applied.
  void sync() { (void)audio_list_output_devices(*state); }
  // Syncs first, then counts voices under the engine lock the worker also takes.
  int active_voices() {
    sync();
    std::lock_guard lock(engine->lock);
    int n = 0;
    for (const auto& v : engine->engine.voices) n += v.active;
    return n;
  }
};

// Runs a command with its stderr captured and dropped, keeping expected log lines out of the test
// output.
AudioAnswer quiet(AudioAnswer (*f)(const AudioState&), const AudioState& s) {
  ::testing::internal::CaptureStderr();
  auto a = f(s);
  ::testing::internal::GetCapturedStderr();
  return a;
}

}  // namespace

// Opening fails because the host has no config, so note-on and blip are refused with the open
// error and change nothing.
TEST(AudioWorker, NoDeviceRefusesNotesButTakesNoteOffs) {
  Rig rig;
  rig.host->config_error = "No such file or directory";
  ::testing::internal::CaptureStderr();
  auto on = audio_note_on(*rig.state, 60, 100);
  auto blip = audio_blip(*rig.state);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(on.ok);
  EXPECT_EQ(on.error, "Failed to get default output config: No such file or directory");
  EXPECT_FALSE(blip.ok);
  EXPECT_EQ(rig.active_voices(), 0);
  {
    std::lock_guard lock(rig.engine->lock);
    EXPECT_EQ(rig.engine->engine.blipRemaining, 0u);
  }
  for (auto answer : {audio_note_off(*rig.state, 60), audio_all_off(*rig.state), audio_set_volume(*rig.state, 2.0f),
                      audio_set_muted(*rig.state, false)}) {
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
  }
  rig.sync();
  std::lock_guard lock(rig.engine->lock);
  // The 2.0 volume sent above reads back as 1.0.
  EXPECT_EQ(rig.engine->engine.volume, 1.0f);  // applied without a stream
}

TEST(AudioWorker, EnsureOpensOnceAndNotesSound) {
  Rig rig;
  auto first = quiet(audio_ensure, *rig.state);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value, true);
  EXPECT_TRUE(quiet(audio_ensure, *rig.state).ok);
  // A second ensure with a running stream builds nothing.
  EXPECT_EQ(rig.host->builds(), 1);

  EXPECT_TRUE(audio_note_on(*rig.state, 69, 127).ok);
  EXPECT_EQ(rig.host->builds(), 1);  // a running stream is kept: no cut notes
  EXPECT_EQ(rig.active_voices(), 1);
  // 9600 floats are 4800 stereo frames, 0.1 s at the default 48000 Hz.
  auto out = rig.host->pump(4800 * 2);
  float peak = 0.0f;
  for (float s : out) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.1f);

  EXPECT_TRUE(audio_blip(*rig.state).ok);
  rig.sync();
  std::lock_guard lock(rig.engine->lock);
  // The blip's 4800 samples are 0.1 s at 48000 Hz.
  EXPECT_EQ(rig.engine->engine.blipRemaining, 4800u);
}

TEST(AudioWorker, EnsureAfterDeviceDeathReopens) {
  Rig rig;
  ASSERT_TRUE(quiet(audio_ensure, *rig.state).ok);
  ASSERT_TRUE(audio_note_on(*rig.state, 60, 100).ok);
  // The dead stream is replaced on the next ensure (here the note-on's own),
  // and the held note keeps sounding on the new stream.
  ::testing::internal::CaptureStderr();
  // fail_stream kills the running stream; the note-on's open logs the failure and builds a second
  // stream.
  rig.host->fail_stream("No such device");
  auto again = audio_note_on(*rig.state, 64, 100);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(rig.host->builds(), 2);
  EXPECT_EQ(rig.host->live_streams(), 1);
  EXPECT_NE(err.find("No such device"), std::string::npos);
  EXPECT_EQ(rig.active_voices(), 2);

  // A device that is gone for good: the ensure answers the open error.
  ::testing::internal::CaptureStderr();
  rig.host->fail_stream("No such device");
  // With the config also failing, the reopen fails and no stream is left until the error is
  // cleared.
  rig.host->config_error = "No such device";
  auto gone = audio_ensure(*rig.state);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(gone.ok);
  EXPECT_EQ(rig.host->live_streams(), 0);
  rig.host->config_error.reset();
  EXPECT_TRUE(quiet(audio_ensure, *rig.state).ok);
  EXPECT_EQ(rig.host->live_streams(), 1);
}

TEST(AudioWorker, SetOutputDevice) {
  Rig rig;
  // Idle: the choice is only remembered.
  for (std::optional<std::string> id : {std::optional<std::string>("   "), std::optional<std::string>(),
                                        std::optional<std::string>(" alsa:hw:CARD=X,DEV=0\t")}) {
    // Blank ids select the default device and others are trimmed of surrounding whitespace; with
    // no stream running nothing is built.
    auto a = audio_set_output_device(*rig.state, id);
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
  }
  EXPECT_EQ(rig.host->builds(), 0);
  ASSERT_TRUE(quiet(audio_ensure, *rig.state).ok);
  EXPECT_EQ(rig.host->last_device(), "hw:CARD=X,DEV=0");

  // Running: reopened on the new device; voices keep their state.
  ASSERT_TRUE(audio_note_on(*rig.state, 60, 100).ok);
  ::testing::internal::CaptureStderr();
  // A blank id reopens the running stream on "default".
  EXPECT_TRUE(audio_set_output_device(*rig.state, std::string("  ")).ok);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.host->builds(), 2);
  EXPECT_EQ(rig.host->last_device(), "default");
  EXPECT_EQ(rig.host->live_streams(), 1);
  EXPECT_EQ(rig.active_voices(), 1);

  // A failed reopen leaves no stream; the next ensure tries again.
  rig.host->build_error = "Device or resource busy";
  ::testing::internal::CaptureStderr();
  auto failed = audio_set_output_device(*rig.state, std::string("alsa:default"));
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "Failed to build output stream: Device or resource busy");
  EXPECT_EQ(rig.host->live_streams(), 0);
  rig.host->build_error.reset();
  EXPECT_TRUE(quiet(audio_ensure, *rig.state).ok);
  EXPECT_EQ(rig.host->live_streams(), 1);
}

TEST(AudioWorker, SlowDeviceKeepsCommandOrder) {
  Rig rig;
  // Opening takes 300 ms, so the note-on that opens the stream takes at least that long.
  rig.host->open_delay = 300ms;
  std::thread other([&] {
    std::this_thread::sleep_for(50ms);
    // Sent while the worker is busy opening; applied after it.
    (void)audio_set_volume(*rig.state, 0.25f);
    (void)audio_note_off(*rig.state, 60);
  });
  const auto start = std::chrono::steady_clock::now();
  auto on = [&] {
    ::testing::internal::CaptureStderr();
    auto a = audio_note_on(*rig.state, 60, 100);
    ::testing::internal::GetCapturedStderr();
    return a;
  }();
  other.join();
  EXPECT_TRUE(on.ok);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  rig.sync();
  std::lock_guard lock(rig.engine->lock);
  // The volume sent during the open was applied after it.
  EXPECT_EQ(rig.engine->engine.volume, 0.25f);
  // The note-off came before the note-on in the queue, so the note sounds.
  EXPECT_EQ(rig.engine->engine.voices[0].stage, EnvelopeStage::Attack);
}

TEST(AudioWorker, ListsDevices) {
  Rig rig;
  // The FakeHost's default listing: a default device and one card.
  auto list = audio_list_output_devices(*rig.state);
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.value.dump(), R"([{"id":"alsa:default","name":"Default Audio Device","isDefault":true},)"
                               R"({"id":"alsa:hw:CARD=X,DEV=0","name":"Card X","isDefault":false}])");
  rig.host->list_error = "Permission denied";
  auto failed = audio_list_output_devices(*rig.state);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "Failed to list output devices: Permission denied");
}

TEST(AudioWorker, EndsWhenTheLastSenderGoesAndStopsTheStream) {
  auto host = std::make_shared<FakeHost>();
  {
    auto started = start_audio_worker(host, std::make_shared<SharedEngine>());
    ASSERT_TRUE(started);
    AudioState copy = *started;
    ASSERT_TRUE(quiet(audio_ensure, copy).ok);
    EXPECT_EQ(host->live_streams(), 1);
  }
  // The worker ends when the last AudioState copy goes out of scope and stops its stream; this
  // waits up to 200 × 5 ms = 1 s for that.
  for (int i = 0; i < 200 && host->live_streams() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(host->live_streams(), 0);
}
