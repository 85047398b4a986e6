#pragma once
// The built-in additive synthesizer: 32 voices of four partials each under a
// linear attack/decay/sustain/release envelope, a short confirmation tone,
// master volume and mute. No threads, no I/O; callers hold the engine lock.

#include <array>
#include <cstddef>
#include <cstdint>

namespace keyloft::audio {

enum class EnvelopeStage : std::uint8_t { Attack = 0, Decay = 1, Sustain = 2, Release = 3, Off = 4 };

struct EngineVoice {
  float phase = 0.0f;     // fundamental phase in cycles, [0, 1)
  float level = 0.0f;     // envelope level, 0..1
  float gain = 0.0f;      // from velocity, 0.12..1
  float phaseInc = 0.0f;  // cycles per sample
  std::uint8_t note = 0;
  EnvelopeStage stage = EnvelopeStage::Off;
  bool active = false;
};

class AudioEngine {
 public:
  static constexpr std::size_t kVoiceCount = 32;

  float sampleRate = 48000.0f;
  float volume = 0.9f;
  float attackSamples = 1344.0f;
  float decaySamples = 5760.0f;
  float releaseSamples = 12480.0f;
  float sustainLevel = 0.7f;
  std::uint32_t blipRemaining = 0;
  float blipPhase = 0.0f;
  float blipPhaseInc = 0.0f;
  std::array<EngineVoice, kVoiceCount> voices{};
  bool muted = false;

  void note_on(std::uint8_t note, std::uint8_t velocity);
  void note_off(std::uint8_t note);
  void release_all_voices();
  void set_volume(float value);
  void set_muted(bool value);
  void start_blip();
  void set_sample_rate(std::uint32_t rate);
  // Fills `len` interleaved samples for `channels` channels; only whole
  // frames are written, nothing when channels > len.
  void render_frames(float* out, std::size_t len, std::size_t channels);
};

// Phase increment and gain of a note, as note_on computes them.
float note_phase_inc(std::uint8_t note, float sample_rate);
float velocity_gain(std::uint8_t velocity);

// Turns on flush-to-zero and denormals-are-zero for the calling thread: a held
// note's level decays into the denormal range after about 90 s, and denormal
// arithmetic would cost a slow path on every frame from then on.
void enable_flush_to_zero();

}  // namespace keyloft::audio
