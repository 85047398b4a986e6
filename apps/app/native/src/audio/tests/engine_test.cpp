/*
 * Tests AudioEngine on its own, with no device layer, by calling its methods and render_frames and
 * then reading its public fields such as voices, stage, level, gain and blipRemaining. Timing
 * checks either render whole buffers or step one frame at a time with frames_until to measure
 * exact stage lengths. Sound checks read the rendered samples with goertzel and zero-crossing
 * counts. A final group compares render_frames against a double-precision reference renderer run
 * on a copy of the same engine, block by block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "audio/engine/engine.hpp"
#include "audio/tests/reference_render.hpp"
#include "audio/tests/signal.hpp"

using keyloft::audio::AudioEngine;
using keyloft::audio::EnvelopeStage;

namespace {

// The buffer holds frames * channels samples prefilled with -7, and render_frames takes that
// sample count rather than the frame count, so any sample it leaves unwritten stays -7 and is easy
// to spot.
std::vector<float> render(AudioEngine& e, std::size_t frames, std::size_t channels = 1) {
  std::vector<float> out(frames * channels, -7.0f);
  e.render_frames(out.data(), out.size(), channels);
  return out;
}

// Frames until `done` holds for voice 0, rendering one frame at a time.
int frames_until(AudioEngine& e, bool (*done)(const AudioEngine&), int limit) {
  // Returns the 1-based number of the frame after which done first holds, or -1 if it never holds
  // within limit frames; a result of 1344 means the condition became true right after the 1344th
  // frame.
  float out[1];
  for (int i = 1; i <= limit; ++i) {
    e.render_frames(out, 1, 1);
    if (done(e)) return i;
  }
  return -1;
}

using keyloft::audio::testing::goertzel;

}  // namespace

TEST(AudioEngine, StartsWithDefaults) {
  AudioEngine e;
  // At 48 kHz the defaults give envelope lengths of 1344, 5760 and 12480 samples, which are 28 ms,
  // 120 ms and 260 ms.
  EXPECT_EQ(e.sampleRate, 48000.0f);
  EXPECT_EQ(e.volume, 0.9f);
  EXPECT_EQ(e.attackSamples, 1344.0f);
  EXPECT_EQ(e.decaySamples, 5760.0f);
  EXPECT_EQ(e.releaseSamples, 12480.0f);
  EXPECT_EQ(e.sustainLevel, 0.7f);
  EXPECT_EQ(e.blipRemaining, 0u);
  EXPECT_FALSE(e.muted);
  for (const auto& v : e.voices) {
    EXPECT_FALSE(v.active);
    EXPECT_EQ(v.stage, EnvelopeStage::Off);
    EXPECT_EQ(v.level, 0.0f);
  }
}

TEST(AudioEngine, SilentWhenFreshOrMuted) {
  AudioEngine fresh;
  for (float s : render(fresh, 512, 2)) ASSERT_EQ(s, 0.0f);

  AudioEngine e;
  e.note_on(60, 100);
  render(e, 100);
  // Setting the field directly only silences the output; set_muted below also acts on the voices,
  // as the checks after it show.
  e.muted = true;  // muted output while the voice still runs its envelope
  const float before = e.voices[0].level;
  for (float s : render(e, 512, 2)) ASSERT_EQ(s, 0.0f);
  EXPECT_GT(e.voices[0].level, before);

  // set_muted(true) moves sounding voices into Release and makes later note_on and start_blip
  // calls do nothing while muted.
  e.set_muted(true);
  EXPECT_EQ(e.voices[0].stage, EnvelopeStage::Release);
  e.note_on(64, 100);
  e.start_blip();
  EXPECT_FALSE(e.voices[1].active);
  EXPECT_EQ(e.blipRemaining, 0u);
  e.set_muted(false);
  EXPECT_EQ(e.voices[0].stage, EnvelopeStage::Release);  // unmuting only clears the flag
}

TEST(AudioEngine, VelocityGainAndNoteLimits) {
  struct Case {
    int velocity;
    float gain;
  };
  // Velocities below 16 get a floor gain of 0.12; from 16 up the gain is velocity / 127, which
  // reaches 1.0 at 127 and stays there for 255.
  for (const Case c : {Case{0, 0.12f}, Case{1, 0.12f}, Case{15, 0.12f}, Case{16, 16.0f / 127.0f},
                       Case{64, 64.0f / 127.0f}, Case{127, 1.0f}, Case{255, 1.0f}}) {
    AudioEngine e;
    e.note_on(60, static_cast<std::uint8_t>(c.velocity));
    EXPECT_FLOAT_EQ(e.voices[0].gain, c.gain) << "velocity " << c.velocity;
    EXPECT_TRUE(e.voices[0].active);
  }
  AudioEngine e;
  // Notes above 127 are clamped to 127, and phaseInc is 440 * 2^((note - 69) / 12) / sampleRate,
  // so note 69 at 48 kHz steps 440 / 48000 per frame.
  e.note_on(200, 100);
  EXPECT_EQ(e.voices[0].note, 127);
  EXPECT_FLOAT_EQ(e.voices[0].phaseInc, std::exp2((127.0f - 69.0f) / 12.0f) * 440.0f / 48000.0f);
  e.note_on(69, 100);
  EXPECT_FLOAT_EQ(e.voices[1].phaseInc, 440.0f / 48000.0f);
}

TEST(AudioEngine, RetriggerReusesTheVoice) {
  AudioEngine e;
  e.note_on(60, 100);
  render(e, 300);
  ASSERT_GT(e.voices[0].level, 0.0f);
  // Retriggering a sounding note reuses its voice and restarts it from zero phase and level
  // instead of taking a second voice; the new gain is 20 / 127, about 0.1575.
  e.note_on(60, 20);
  EXPECT_FALSE(e.voices[1].active);
  EXPECT_EQ(e.voices[0].level, 0.0f);
  EXPECT_EQ(e.voices[0].phase, 0.0f);
  EXPECT_EQ(e.voices[0].stage, EnvelopeStage::Attack);
  EXPECT_FLOAT_EQ(e.voices[0].gain, 0.157480315f);
}

TEST(AudioEngine, StealsTheQuietestVoice) {
  AudioEngine e;
  // 32 distinct notes fill every voice, so the 33rd note_on has to steal one.
  for (int n = 0; n < 32; ++n) e.note_on(static_cast<std::uint8_t>(30 + n), 100);
  // Equal levels: the lowest index goes.
  e.note_on(100, 100);
  EXPECT_EQ(e.voices[0].note, 100);

  // Voices 7 and 9 tie as quietest at 0.2, so the lower index, 7, is stolen and reset to level 0,
  // while voice 9 keeps its note 30 + 9.
  for (int i = 0; i < 32; ++i) e.voices[i].level = 0.5f;
  e.voices[7].level = 0.2f;
  e.voices[9].level = 0.2f;
  e.note_on(101, 100);
  EXPECT_EQ(e.voices[7].note, 101);
  EXPECT_EQ(e.voices[7].level, 0.0f);
  EXPECT_EQ(e.voices[9].note, 30 + 9);
}

TEST(AudioEngine, EnvelopeLengths) {
  AudioEngine e;
  e.note_on(60, 127);
  const int attack = frames_until(
      e, [](const AudioEngine& x) { return x.voices[0].stage == EnvelopeStage::Decay; }, 100000);
  // Attack climbs to exactly 1.0 in about attackSamples frames, and decay falls to exactly
  // sustainLevel in about decaySamples; the 1 and 2 frame tolerances absorb float rounding in the
  // step counts.
  EXPECT_NEAR(attack, 1344, 1);
  EXPECT_EQ(e.voices[0].level, 1.0f);
  const int decay = frames_until(
      e, [](const AudioEngine& x) { return x.voices[0].stage == EnvelopeStage::Sustain; }, 100000);
  EXPECT_NEAR(decay, 5760, 2);
  EXPECT_EQ(e.voices[0].level, 0.7f);

  // Sustain fades by a fixed factor per frame and never ends by itself.
  render(e, 1000);
  // With a factor of 0.99998 per frame, 1000 frames give 0.7 * 0.99998^1000, about 0.686.
  EXPECT_NEAR(e.voices[0].level, 0.7 * std::pow(0.99998, 1000), 5e-5);
  EXPECT_EQ(e.voices[0].stage, EnvelopeStage::Sustain);

  // A release runs at a fixed rate: from 0.5 it takes about half its length.
  e.voices[0].level = 0.5f;
  e.note_off(60);
  const int release = frames_until(
      e, [](const AudioEngine& x) { return !x.voices[0].active; }, 100000);
  // The release step is sized to fall from 1.0 to 0 over releaseSamples, so a release starting at
  // 0.5 takes 12480 / 2 = 6240 frames.
  EXPECT_NEAR(release, 6240, 2);
  EXPECT_EQ(e.voices[0].stage, EnvelopeStage::Off);
  EXPECT_EQ(e.voices[0].level, 0.0f);

  // Off only the named note, and only voices not already releasing.
  e.note_on(60, 100);
  // Voice 0 has gone inactive, so note 60 takes voice 0 again and note 62 takes voice 1.
  e.note_on(62, 100);
  e.note_off(62);
  EXPECT_EQ(e.voices[0].stage, EnvelopeStage::Attack);
  EXPECT_EQ(e.voices[1].stage, EnvelopeStage::Release);
  e.release_all_voices();
  EXPECT_EQ(e.voices[0].stage, EnvelopeStage::Release);
}

TEST(AudioEngine, BlipLengthAndRestart) {
  AudioEngine e;
  e.start_blip();
  // 4800 frames is 0.1 s at 48 kHz, and the blip steps at 880 Hz.
  EXPECT_EQ(e.blipRemaining, 4800u);
  EXPECT_FLOAT_EQ(e.blipPhaseInc, 880.0f / 48000.0f);
  auto out = render(e, 4800);
  EXPECT_EQ(e.blipRemaining, 0u);
  float peak = 0.0f;
  for (float s : out) peak = std::max(peak, std::abs(s));
  // The expected peak is the product 0.35 * 0.9 * 0.45, where 0.9 is the default volume, with a
  // tolerance of 0.002.
  EXPECT_NEAR(peak, 0.35f * 0.9f * 0.45f, 0.002f);
  EXPECT_EQ(render(e, 10)[0], 0.0f);

  // Restarting in the middle of a blip resets both the remaining count and the phase instead of
  // adding to the blip's length.
  e.start_blip();
  render(e, 1000);
  e.start_blip();
  EXPECT_EQ(e.blipRemaining, 4800u);
  EXPECT_EQ(e.blipPhase, 0.0f);
}

TEST(AudioEngine, SampleRateChanges) {
  AudioEngine e;
  e.note_on(69, 100);
  e.start_blip();
  e.set_sample_rate(44100);
  // A rate change recomputes the phaseInc of active voices, so their pitch stays the same.
  EXPECT_FLOAT_EQ(e.voices[0].phaseInc, 440.0f / 44100.0f);  // same pitch
  EXPECT_FLOAT_EQ(e.blipPhaseInc, 880.0f / 48000.0f);        // blip keeps its step
  // ...but takes the new length: 4410 frames in all.
  render(e, 4409);
  EXPECT_EQ(e.blipRemaining, 391u);

  struct Case {
    std::uint32_t rate;
    float sr, a, d, r;
  };
  // Rates below 8000, including 0, are raised to 8000. The envelope lengths scale with the rate,
  // so 32000 gives an attack of 1344 * 32000 / 48000 = 896 samples.
  for (const Case c : {Case{32000, 32000, 896, 3840, 8320}, Case{4000, 8000, 224, 960, 2080},
                       Case{0, 8000, 224, 960, 2080}, Case{96000, 96000, 2688, 11520, 24960}}) {
    e.set_sample_rate(c.rate);
    EXPECT_EQ(e.sampleRate, c.sr) << c.rate;
    EXPECT_FLOAT_EQ(e.attackSamples, c.a) << c.rate;
    EXPECT_FLOAT_EQ(e.decaySamples, c.d) << c.rate;
    EXPECT_FLOAT_EQ(e.releaseSamples, c.r) << c.rate;
  }
}

TEST(AudioEngine, VolumeClamps) {
  AudioEngine e;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Volume is clamped to [0, 1]: each infinity goes to the nearer bound, and NaN of either sign
  // becomes 0.
  for (auto [in, stored] : {std::pair{1.5f, 1.0f},
                            {-1.0f, 0.0f},
                            {0.25f, 0.25f},
                            {2.0f, 1.0f},
                            {inf, 1.0f},
                            {-inf, 0.0f},
                            {nan, 0.0f},
                            {-nan, 0.0f}}) {
    e.set_volume(in);
    EXPECT_EQ(e.volume, stored) << in;
  }
  // A NaN volume must not reach the device: the output stays silent and finite.
  e.note_on(60, 100);
  for (float x : render(e, 256)) ASSERT_EQ(x, 0.0f);
}

TEST(AudioEngine, WritesWholeFramesOnly) {
  AudioEngine e;
  e.note_on(60, 100);
  std::vector<float> out(7, -7.0f);
  // Seven samples in two channels hold three whole frames, so the seventh sample is left untouched
  // and both channels of a frame get the same value; two samples cannot hold even one
  // three-channel frame, so nothing is written.
  e.render_frames(out.data(), 7, 2);
  for (int i = 0; i < 6; ++i) EXPECT_NE(out[i], -7.0f);
  EXPECT_EQ(out[6], -7.0f);
  EXPECT_EQ(out[0], out[1]);
  std::vector<float> small(2, -7.0f);
  e.render_frames(small.data(), 2, 3);
  EXPECT_EQ(small[0], -7.0f);
  EXPECT_EQ(small[1], -7.0f);
}

TEST(AudioEngine, NoteSixtyNineSoundsAt440Hz) {
  for (std::uint32_t rate : {48000u, 44100u}) {
    AudioEngine e;
    e.set_sample_rate(rate);
    e.note_on(69, 127);
    auto out = render(e, rate);  // one second
    const double at = goertzel(out, 440.0, rate);
    EXPECT_GT(at, 100.0 * goertzel(out, 415.3, rate)) << rate;
    EXPECT_GT(at, 100.0 * goertzel(out, 466.2, rate)) << rate;
    EXPECT_GT(at, 10.0 * goertzel(out, 880.0, rate)) << rate;  // the 0.18 partial
    int rising = 0;
    // Counts rising zero crossings over one second of output, and a 440 Hz tone gives about 440 of
    // them.
    for (std::size_t i = 1; i < out.size(); ++i) rising += (out[i - 1] < 0.0f && out[i] >= 0.0f);
    EXPECT_NEAR(rising, 440, 2) << rate;
  }
}

TEST(AudioEngine, MatchesDoublePrecisionRendering) {
  // A busy engine: all voices, stealing, releases, a blip, a rate change and
  // a muted stretch, rendered in device-sized buffers.
  AudioEngine fast;
  fast.set_sample_rate(44100);
  for (int i = 0; i < 34; ++i)
    fast.note_on(static_cast<std::uint8_t>(21 + i * 3), static_cast<std::uint8_t>(10 + i * 3));
  fast.start_blip();
  // Copying the engine makes both renderers start from identical voice, blip and rate state, and
  // every event below is applied to both.
  AudioEngine ref = fast;

  std::vector<float> a(512 * 2), b(512 * 2);
  double worst = 0.0;
  for (int block = 0; block < 400; ++block) {
    if (block == 40) {
      for (auto* e : {&fast, &ref}) {
        for (int n = 21; n < 60; n += 2) e->note_off(static_cast<std::uint8_t>(n));
        e->start_blip();
      }
    }
    if (block == 120) {
      for (auto* e : {&fast, &ref}) {
        e->set_sample_rate(48000);
        e->note_on(127, 127);
        e->note_on(0, 1);
      }
    }
    if (block == 300) {
      for (auto* e : {&fast, &ref}) e->set_volume(1.0f);
    }
    fast.render_frames(a.data(), a.size(), 2);
    keyloft::audio::testing::reference_render(ref, b.data(), b.size(), 2);
    // Each sample of the float renderer is compared with the double-precision one, and only the
    // largest difference over all 400 blocks is kept.
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(double(a[i]) - double(b[i])));
  }
  EXPECT_LT(worst, 1e-5);
  // Beyond the sample bound, phases, levels and active flags must match exactly, so render_frames
  // has to update voice state the way reference_render does.
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(fast.voices[i].phase, ref.voices[i].phase) << i;
    EXPECT_EQ(fast.voices[i].level, ref.voices[i].level) << i;
    EXPECT_EQ(fast.voices[i].active, ref.voices[i].active) << i;
  }
}

TEST(AudioEngine, FlushToZeroKeepsLongHeldNotesCheap) {
  // After 100 s of sustain the level is far below the smallest normal float;
  // with flush-to-zero it becomes exactly 0 and the voice stays held.
  AudioEngine e;
  e.note_on(60, 100);
  // Flush-to-zero is switched on in a separate rendering thread, as an audio callback thread would
  // do, so the test's own thread keeps its floating-point mode.
  std::thread worker([&] {
    keyloft::audio::enable_flush_to_zero();
    std::vector<float> out(1024);
    // 100 * 48000 / 1024 gives 4687 buffers of 1024 frames, about 100 seconds at 48 kHz.
    for (int i = 0; i < 100 * 48000 / 1024; ++i) e.render_frames(out.data(), out.size(), 1);
  });
  worker.join();
  // The voice is still held in Sustain even with its level at exactly 0, because sustain never
  // ends on its own.
  EXPECT_TRUE(e.voices[0].active);
  EXPECT_EQ(e.voices[0].stage, EnvelopeStage::Sustain);
  EXPECT_EQ(e.voices[0].level, 0.0f);
}
