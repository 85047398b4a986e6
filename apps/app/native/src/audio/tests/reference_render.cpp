/*
 * Renders the engine frame by frame with every sine in double precision. Each frame advances the
 * blip and every active voice's envelope and phase in the engine's own state, then sums a
 * four-harmonic tone per voice. The sum is scaled by the master gain, clamped to [-1, 1] and
 * written to every channel of the frame. Because the engine is changed in place, a further call
 * continues where the last stopped.
 */
#include "audio/tests/reference_render.hpp"

#include <algorithm>
#include <cmath>

namespace keyloft::audio::testing {

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;

double frac(double x) { return x - std::floor(x); }
}  // namespace

void reference_render(AudioEngine& e, float* out, std::size_t len, std::size_t channels) {
  // With zero channels or fewer slots than one frame nothing is written; a trailing partial frame
  // (len % channels slots) is left as it was.
  if (channels == 0 || channels > len) return;
  const std::size_t frames = len / channels;
  // Master gain is 0.45 × volume, or 0 when muted.
  const double master = e.muted ? 0.0 : static_cast<double>(e.volume) * 0.45;
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0.0;
    if (e.blipRemaining > 0) {
      // The blip lasts 0.1 s of samples: at 48000 Hz total is 4800, fade_in rises from 0 to 1 over
      // the first 720 samples and fade_out falls over the last 1680.
      const double total = std::max(static_cast<double>(e.sampleRate) * 0.1, 1.0);
      const double r = static_cast<double>(e.blipRemaining);
      const double fade_in = std::min((1.0 - r / total) / 0.15, 1.0);
      const double fade_out = std::min(r / (total * 0.35), 1.0);
      sum = std::sin(kTwoPi * e.blipPhase) * 0.35 * std::min(fade_out, fade_in);
      e.blipPhase = std::fmod(e.blipPhase + e.blipPhaseInc, 1.0f);
      e.blipRemaining -= 1;
    }
    for (auto& v : e.voices) {
      if (!v.active) continue;
      // The envelope and phase are the engine's single-precision state.
      switch (v.stage) {
        case EnvelopeStage::Attack:
          v.level += 1.0f / e.attackSamples;
          if (v.level >= 1.0f) {
            v.level = 1.0f;
            v.stage = EnvelopeStage::Decay;
          }
          break;
        case EnvelopeStage::Decay:
          v.level -= (1.0f - e.sustainLevel) / e.decaySamples;
          if (e.sustainLevel >= v.level) {
            v.level = e.sustainLevel;
            v.stage = EnvelopeStage::Sustain;
          }
          break;
        case EnvelopeStage::Sustain:
          // In sustain the level shrinks by 0.002% per frame.
          v.level *= 0.99998f;
          break;
        case EnvelopeStage::Release:
          v.level -= 1.0f / e.releaseSamples;
          if (v.level <= 0.0001f) {
            v.level = 0.0f;
            v.stage = EnvelopeStage::Off;
            v.active = false;
          }
          break;
        case EnvelopeStage::Off:
          v.active = false;
          break;
      }
      // A voice that reached Off this frame adds nothing.
      if (!v.active) continue;
      const double p = v.phase;
      double tone = 0.0;
      tone += 0.72 * std::sin(kTwoPi * frac(p));
      tone += 0.18 * std::sin(kTwoPi * frac(2.0 * p));
      tone += 0.08 * std::sin(kTwoPi * frac(3.0 * p));
      tone += 0.04 * std::sin(kTwoPi * frac(4.0 * p));
      sum += tone * v.level * v.gain;
      v.phase = std::fmod(v.phase + v.phaseInc, 1.0f);
    }
    const float sample = static_cast<float>(std::clamp(sum * master, -1.0, 1.0));
    for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = sample;
  }
}

}  // namespace keyloft::audio::testing
