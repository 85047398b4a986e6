/*
 * Checks the audio output layer against a FakeHost. It covers float-to-16-bit sample conversion
 * and the writers that render the shared engine into interleaved device buffers. It also covers
 * open_output_stream's choice of rate and device, its failure texts and the engine set-up it
 * leaves behind, plus list_output_devices. Each stream test builds its own host and SharedEngine
 * and captures stderr, since opening writes log lines that some cases inspect.
 */
#include <gtest/gtest.h>

#include <memory>

#include "audio/output/output.hpp"
#include "audio/tests/fake_host.hpp"

using namespace keyloft::audio;
using keyloft::audio::testing::FakeHost;

TEST(SampleConversion, IntegerFormats) {
  struct Case {
    float in;
    std::int16_t i16;
    std::uint16_t u16;
  };
  // In every case the unsigned value is the signed one plus 32768, so 0.0 maps to 32768 and -1.0
  // to 0; the tiny inputs show the rounding, -0.00001 giving 0 but -0.000031 giving -1.
  for (const Case c : {Case{1.0f, 32767, 65535}, Case{-1.0f, -32768, 0}, Case{0.5f, 16384, 49152}, Case{0.0f, 0, 32768},
                       Case{-0.5f, -16384, 16384}, Case{-0.00001f, 0, 32768}, Case{0.99999f, 32767, 65535},
                       Case{-0.000031f, -1, 32767}}) {
    EXPECT_EQ(sample_to_i16(c.in), c.i16) << c.in;
    EXPECT_EQ(sample_to_u16(c.in), c.u16) << c.in;
  }
}

// With 2 channels a 7-slot buffer holds 3 whole frames, so each writer fills 6 slots, leaves slot
// 6 as it was and renders into ctx.scratch, which ends 6 floats long.
TEST(SampleConversion, WritersFillWholeFramesOnly) {
  auto engine = std::make_shared<SharedEngine>();
  engine->engine.note_on(60, 127);
  engine->engine.set_volume(1.0f);
  RenderContext ctx{engine, 2, {}};

  float f[7];
  std::fill(std::begin(f), std::end(f), -7.0f);
  write_output_f32(ctx, f, 7);
  EXPECT_EQ(f[6], -7.0f);
  // Slots 4 and 5 are the two channels of frame 2, which carry the same sample.
  EXPECT_EQ(f[4], f[5]);
  EXPECT_EQ(ctx.scratch.size(), 6u);

  std::int16_t s[7];
  std::fill(std::begin(s), std::end(s), std::int16_t{1234});
  write_output_i16(ctx, s, 7);
  EXPECT_EQ(s[6], 1234);
  // Each integer writer renders again and converts the floats then left in scratch, so the
  // expected value is read from scratch after this call.
  EXPECT_EQ(s[0], sample_to_i16(ctx.scratch[0]));

  std::uint16_t u[7];
  std::fill(std::begin(u), std::end(u), std::uint16_t{1234});
  write_output_u16(ctx, u, 7);
  EXPECT_EQ(u[6], 1234);
  EXPECT_EQ(u[5], sample_to_u16(ctx.scratch[5]));
  EXPECT_NE(u[5], 32768);  // the note is sounding
}

// In these cases the chosen rate is 48000 when it lies within the host's range and otherwise the
// range's maximum. The envelope lengths fit 0.028, 0.12 and 0.26 seconds at that rate, e.g. 44100
// × 0.028 = 1234.8 attack samples.
TEST(OpenOutputStream, RateRule) {
  struct Case {
    std::uint32_t min, max, chosen;
    float attack, decay, release;
  };
  for (const Case c : {Case{8000, 96000, 48000, 1344, 5760, 12480}, Case{22050, 44100, 44100, 1234.8f, 5292, 11466},
                       Case{32000, 32000, 32000, 896, 3840, 8320}, Case{8000, 22050, 22050, 617.4f, 2646, 5733}}) {
    FakeHost host;
    host.config.min_rate = c.min;
    host.config.max_rate = c.max;
    auto engine = std::make_shared<SharedEngine>();
    auto stream = open_output_stream(host, engine, std::nullopt);
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(host.last_config().rate, c.chosen);
    EXPECT_EQ(engine->engine.sampleRate, float(c.chosen));
    EXPECT_FLOAT_EQ(engine->engine.attackSamples, c.attack);
    EXPECT_FLOAT_EQ(engine->engine.decaySamples, c.decay);
    EXPECT_FLOAT_EQ(engine->engine.releaseSamples, c.release);
  }
}

TEST(OpenOutputStream, PreferredDeviceOrDefault) {
  struct Case {
    const char* preferred;
    const char* device;
    bool fallback_line;
  };
  // A preferred id is used only with the "alsa:" prefix and a device the host lists, the prefix
  // being stripped; anything else opens "default" and logs a "not found" line.
  for (const Case c : {Case{nullptr, "default", false}, Case{"alsa:hw:CARD=X,DEV=0", "hw:CARD=X,DEV=0", false},
                       Case{"alsa:default", "default", false}, Case{"alsa:hw:CARD=Gone,DEV=0", "default", true},
                       Case{"hw:CARD=X,DEV=0", "default", true},  // host "hw" is not ours
                       Case{"nocolon", "default", true}, Case{"pulse:default", "default", true}}) {
    FakeHost host;
    auto engine = std::make_shared<SharedEngine>();
    ::testing::internal::CaptureStderr();
    auto stream =
        open_output_stream(host, engine, c.preferred ? std::optional<std::string>(c.preferred) : std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(host.last_device(), c.device) << (c.preferred ? c.preferred : "(none)");
    EXPECT_EQ(err.find("not found") != std::string::npos, c.fallback_line) << err;
    EXPECT_NE(err.find("48000"), std::string::npos) << err;  // the stream line
  }
  // A failed lookup is a fall-back too, not an error.
  FakeHost host;
  // Even when enumeration fails, the stream opens on "default".
  host.list_error = "enumeration broke";
  ::testing::internal::CaptureStderr();
  auto stream = open_output_stream(host, std::make_shared<SharedEngine>(), std::string("alsa:hw:CARD=X,DEV=0"));
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stream);
  EXPECT_EQ(host.last_device(), "default");
}

TEST(OpenOutputStream, FailureTexts) {
  auto engine = std::make_shared<SharedEngine>();
  auto open = [&](auto setup) {
    FakeHost host;
    setup(host);
    ::testing::internal::CaptureStderr();
    auto r = open_output_stream(host, engine, std::nullopt);
    ::testing::internal::GetCapturedStderr();
    // Every failing open leaves no live stream behind.
    EXPECT_EQ(host.live_streams(), 0);
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(open([](FakeHost& h) { h.config_error = "No such device"; }),
            "Failed to get default output config: No such device");
  EXPECT_EQ(open([](FakeHost& h) {
              h.config = {SampleFormat::Other, "S32_LE", 2, 8000, 96000};
            }),
            "Unsupported sample format: S32_LE");
  EXPECT_EQ(open([](FakeHost& h) { h.build_error = "Device or resource busy"; }),
            "Failed to build output stream: Device or resource busy");
  EXPECT_EQ(open([](FakeHost& h) { h.start_error = "Broken pipe"; }), "Failed to start output stream: Broken pipe");
  // A host that throws during build is answered with a text starting with a fixed sentence instead
  // of the exception leaving the call.
  const std::string fatal = open([](FakeHost& h) { h.throw_on_build = true; });
  EXPECT_EQ(fatal.rfind("The audio library failed fatally while starting the stream", 0), 0u) << fatal;

  // The rate set-up happened before the failing step and stays.
  FakeHost host;
  // S24_3LE is not a supported format, so this open fails after the engine took the 44100 rate.
  host.config = {SampleFormat::Other, "S24_3LE", 2, 44100, 44100};
  (void)open_output_stream(host, engine, std::nullopt);
  EXPECT_EQ(engine->engine.sampleRate, 44100.0f);
}

TEST(ListOutputDevices, IdsAndDefaultMarkWithoutTheDiscardingDevice) {
  FakeHost host;
  // Only the exact id "null" is dropped; "null:CARD=X" stays, every id gets the "alsa:" prefix and
  // "default" is marked isDefault.
  host.devices = {{"null", "Discard all samples (playback) or generate zero samples (capture)"},
                  {"default", "Default ALSA Output"},
                  {"hw:CARD=X,DEV=0", "Card X"},
                  {"null:CARD=X", "Not the null device"}};
  auto list = list_output_devices(host);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(to_json((*list)[0]).dump(), R"({"id":"alsa:default","name":"Default ALSA Output","isDefault":true})");
  EXPECT_EQ((*list)[1].id, "alsa:hw:CARD=X,DEV=0");
  EXPECT_EQ((*list)[2].id, "alsa:null:CARD=X");

  // Enumeration failures get the "Failed to list output devices: " prefix.
  host.list_error = "Permission denied";
  auto failed = list_output_devices(host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to list output devices: Permission denied");
}
