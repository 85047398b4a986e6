#include "audio/engine/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <xmmintrin.h>

namespace keyloft::audio {

namespace {

// Four voices side by side; the voice pool is rendered as eight such lanes.
typedef float v4sf __attribute__((vector_size(16)));
typedef std::int32_t v4si __attribute__((vector_size(16)));

constexpr std::size_t kLanes = 4;
constexpr std::size_t kGroups = AudioEngine::kVoiceCount / kLanes;
// Frames rendered per pass; the per-frame voice sums live on the stack.
constexpr std::size_t kChunk = 128;

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;

inline v4sf splat(float x) { return v4sf{x, x, x, x}; }
inline v4si splati(std::int32_t x) { return v4si{x, x, x, x}; }

// sin(2*pi*p) and cos(2*pi*p) for p >= 0: the quarter-turn nearest p is split
// off exactly, the rest (at most an eighth of a turn) goes through short
// Taylor series that are accurate to a few 1e-7.
inline __attribute__((always_inline)) void sin_cos_turns(v4sf p, v4sf& s, v4sf& c) {
  const v4sf r = p * splat(4.0f);
  const v4si k = __builtin_convertvector(r + splat(0.5f), v4si);
  const v4sf a = (r - __builtin_convertvector(k, v4sf)) * splat(kHalfPi);
  const v4sf a2 = a * a;
  const v4sf sa =
      a * (splat(1.0f) +
           a2 * (splat(-1.0f / 6.0f) + a2 * (splat(1.0f / 120.0f) + a2 * splat(-1.0f / 5040.0f))));
  const v4sf ca =
      splat(1.0f) +
      a2 * (splat(-0.5f) +
            a2 * (splat(1.0f / 24.0f) + a2 * (splat(-1.0f / 720.0f) + a2 * splat(1.0f / 40320.0f))));
  const v4si q = k & splati(3);
  const v4si swap = (q & splati(1)) != 0;
  const v4sf s0 = swap ? ca : sa;
  const v4sf c0 = swap ? sa : ca;
  s = ((q & splati(2)) != 0) ? -s0 : s0;
  c = (((q + splati(1)) & splati(2)) != 0) ? -c0 : c0;
}

inline float clamp_sample(float x) { return std::min(std::max(x, -1.0f), 1.0f); }

}  // namespace

float note_phase_inc(std::uint8_t note, float sample_rate) {
  const int n = std::min<int>(note, 127);
  const float exponent = static_cast<float>(n - 69) / 12.0f;
  return std::exp2(exponent) * 440.0f / sample_rate;
}

float velocity_gain(std::uint8_t velocity) {
  const float g = static_cast<float>(std::max<int>(velocity, 1)) / 127.0f;
  return std::min(std::max(g, 0.12f), 1.0f);
}

void AudioEngine::note_on(std::uint8_t note, std::uint8_t velocity) {
  if (muted) return;
  const auto n = static_cast<std::uint8_t>(std::min<int>(note, 127));
  const float gain = velocity_gain(velocity);
  const float inc = note_phase_inc(n, sampleRate);

  for (auto& v : voices) {
    if (v.active && v.note == n) {
      v.stage = EnvelopeStage::Attack;
      v.gain = gain;
      v.phase = 0.0f;
      v.level = 0.0f;
      v.phaseInc = inc;
      return;
    }
  }
  EngineVoice* chosen = nullptr;
  for (auto& v : voices) {
    if (!v.active) {
      chosen = &v;
      break;
    }
  }
  if (chosen == nullptr) {
    chosen = &voices[0];
    for (auto& v : voices) {
      if (v.level < chosen->level) chosen = &v;
    }
  }
  chosen->phase = 0.0f;
  chosen->level = 0.0f;
  chosen->gain = gain;
  chosen->phaseInc = inc;
  chosen->note = n;
  chosen->stage = EnvelopeStage::Attack;
  chosen->active = true;
}

void AudioEngine::note_off(std::uint8_t note) {
  for (auto& v : voices) {
    if (v.active && v.note == note && v.stage != EnvelopeStage::Release) v.stage = EnvelopeStage::Release;
  }
}

void AudioEngine::release_all_voices() {
  for (auto& v : voices) {
    if (v.active) v.stage = EnvelopeStage::Release;
  }
}

void AudioEngine::set_volume(float value) { volume = std::min(std::max(value, 0.0f), 1.0f); }

void AudioEngine::set_muted(bool value) {
  muted = value;
  if (value) release_all_voices();
}

void AudioEngine::start_blip() {
  if (muted) return;
  const float samples = std::trunc(sampleRate * 0.1f);
  std::uint32_t remaining;
  if (!(samples > 0.0f)) {
    remaining = 0;
  } else if (samples >= 4294967296.0f) {
    remaining = std::numeric_limits<std::uint32_t>::max();
  } else {
    remaining = static_cast<std::uint32_t>(samples);
  }
  blipRemaining = std::max<std::uint32_t>(remaining, 1);
  blipPhase = 0.0f;
  blipPhaseInc = 880.0f / sampleRate;
}

void AudioEngine::set_sample_rate(std::uint32_t rate) {
  sampleRate = std::max(static_cast<float>(rate), 8000.0f);
  attackSamples = std::max(0.028f * sampleRate, 1.0f);
  decaySamples = std::max(0.12f * sampleRate, 1.0f);
  releaseSamples = std::max(0.26f * sampleRate, 1.0f);
  for (auto& v : voices) {
    if (v.active) v.phaseInc = note_phase_inc(v.note, sampleRate);
  }
}

void AudioEngine::render_frames(float* out, std::size_t len, std::size_t channels) {
  if (channels == 0 || channels > len) return;
  const std::size_t frames = len / channels;
  const float master = muted ? 0.0f : volume * 0.45f;

  // The voice pool, laid out lane-wise for the length of this call.
  v4sf level[kGroups], gain[kGroups], phase[kGroups], inc[kGroups];
  v4si stage[kGroups], active[kGroups];
  bool any_active = false;
  for (std::size_t g = 0; g < kGroups; ++g) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const EngineVoice& v = voices[g * kLanes + l];
      level[g][l] = v.level;
      gain[g][l] = v.gain;
      phase[g][l] = v.phase;
      inc[g][l] = v.phaseInc;
      stage[g][l] = static_cast<std::int32_t>(v.stage);
      active[g][l] = v.active ? -1 : 0;
      any_active = any_active || v.active;
    }
  }

  const v4sf attack_step = splat(1.0f / attackSamples);
  const v4sf decay_step = splat((1.0f - sustainLevel) / decaySamples);
  const v4sf release_step = splat(1.0f / releaseSamples);
  const v4sf sustain = splat(sustainLevel);
  const v4sf one = splat(1.0f);
  const v4sf zero = splat(0.0f);

  for (std::size_t start = 0; start < frames; start += kChunk) {
    const std::size_t n = std::min(kChunk, frames - start);
    float sum[kChunk];

    for (std::size_t f = 0; f < n; ++f) {
      float s = 0.0f;
      if (blipRemaining > 0) {
        const float total = std::max(sampleRate * 0.1f, 1.0f);
        const float r = static_cast<float>(blipRemaining);
        const float fade_in = std::min((1.0f - r / total) / 0.15f, 1.0f);
        const float fade_out = std::min(r / (total * 0.35f), 1.0f);
        s = std::sin(kTwoPi * blipPhase) * 0.35f * std::min(fade_out, fade_in);
        blipPhase = std::fmod(blipPhase + blipPhaseInc, 1.0f);
        blipRemaining -= 1;
      }
      sum[f] = s;
    }

    if (any_active) {
      v4sf lane_sum[kChunk];
      for (std::size_t f = 0; f < n; ++f) lane_sum[f] = zero;
      for (std::size_t g = 0; g < kGroups; ++g) {
        if (!(active[g][0] | active[g][1] | active[g][2] | active[g][3])) continue;
        v4sf L = level[g], P = phase[g];
        const v4sf G = gain[g], I = inc[g];
        v4si S = stage[g], A = active[g];
        for (std::size_t f = 0; f < n; ++f) {
          // Envelope step, one stage per lane.
          const v4si in_attack = A & (S == 0);
          const v4si in_decay = A & (S == 1);
          const v4si in_sustain = A & (S == 2);
          const v4si in_release = A & (S == 3);
          const v4si in_off = A & (S == 4);
          v4sf la = L + attack_step;
          const v4si attack_done = la >= one;
          la = attack_done ? one : la;
          v4sf ld = L - decay_step;
          const v4si decay_done = sustain >= ld;
          ld = decay_done ? sustain : ld;
          const v4sf ls = L * splat(0.99998f);
          v4sf lr = L - release_step;
          const v4si release_done = lr <= splat(0.0001f);
          lr = release_done ? zero : lr;
          L = in_attack ? la : in_decay ? ld : in_sustain ? ls : in_release ? lr : L;
          S = (in_attack & attack_done) ? splati(1)
              : (in_decay & decay_done) ? splati(2)
              : (in_release & release_done) ? splati(4)
                                            : S;
          A = A & ~((in_release & release_done) | in_off);

          // Four partials from one sine/cosine pair.
          v4sf s1, c1;
          sin_cos_turns(P, s1, c1);
          const v4sf sq = s1 * s1;
          const v4sf s2 = splat(2.0f) * s1 * c1;
          const v4sf c2 = one - splat(2.0f) * sq;
          const v4sf s3 = s1 * (splat(3.0f) - splat(4.0f) * sq);
          const v4sf s4 = splat(2.0f) * s2 * c2;
          const v4sf tone = splat(0.72f) * s1 + splat(0.18f) * s2 + splat(0.08f) * s3 + splat(0.04f) * s4;
          const v4sf weight = A ? L * G : zero;
          lane_sum[f] += tone * weight;

          v4sf next = P + I;
          next = next - __builtin_convertvector(__builtin_convertvector(next, v4si), v4sf);
          P = A ? next : P;
        }
        level[g] = L;
        phase[g] = P;
        stage[g] = S;
        active[g] = A;
      }
      for (std::size_t f = 0; f < n; ++f) {
        const v4sf v = lane_sum[f];
        sum[f] += (v[0] + v[1]) + (v[2] + v[3]);
      }
    }

    float* dst = out + start * channels;
    for (std::size_t f = 0; f < n; ++f) {
      const float sample = clamp_sample(sum[f] * master);
      for (std::size_t c = 0; c < channels; ++c) dst[f * channels + c] = sample;
    }
  }

  for (std::size_t g = 0; g < kGroups; ++g) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      EngineVoice& v = voices[g * kLanes + l];
      v.level = level[g][l];
      v.phase = phase[g][l];
      v.stage = static_cast<EnvelopeStage>(stage[g][l]);
      v.active = active[g][l] != 0;
    }
  }
}

void enable_flush_to_zero() {
  // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
  _mm_setcsr(_mm_getcsr() | 0x8040u);
}

}  // namespace keyloft::audio
