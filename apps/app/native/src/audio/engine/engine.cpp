#include "audio/engine/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <xmmintrin.h>

namespace keyloft::audio {

namespace {

// Voices are rendered W side by side: 8 per AVX2 register where the CPU has
// AVX2, else 4 per SSE register.
template <int W>
struct Vec {
  typedef float f __attribute__((vector_size(4 * W)));
  typedef std::int32_t i __attribute__((vector_size(4 * W)));
  typedef long long d __attribute__((vector_size(4 * W)));
};

// Frames rendered per pass; the per-frame voice sums live on the stack.
constexpr std::size_t kChunk = 128;

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;

// sin(2*pi*p) and cos(2*pi*p) for p >= 0: the quarter-turn nearest p is split
// off exactly, the rest (at most an eighth of a turn) goes through short
// Taylor series that are accurate to a few 1e-7.
template <int W>
inline __attribute__((always_inline)) void sin_cos_turns(const typename Vec<W>::f& p, typename Vec<W>::f& s,
                                                         typename Vec<W>::f& c) {
  using F = typename Vec<W>::f;
  using I = typename Vec<W>::i;
  const F r = p * 4.0f;
  const I k = __builtin_convertvector(r + 0.5f, I);
  const F a = (r - __builtin_convertvector(k, F)) * kHalfPi;
  const F a2 = a * a;
  const F sa = a * (1.0f + a2 * (-1.0f / 6.0f + a2 * (1.0f / 120.0f + a2 * (-1.0f / 5040.0f))));
  const F ca = 1.0f + a2 * (-0.5f + a2 * (1.0f / 24.0f + a2 * (-1.0f / 720.0f + a2 * (1.0f / 40320.0f))));
  const I q = k & 3;
  const I swap = (q & 1) != 0;
  const F s0 = swap ? ca : sa;
  const F c0 = swap ? sa : ca;
  s = ((q & 2) != 0) ? -s0 : s0;
  c = (((q + 1) & 2) != 0) ? -c0 : c0;
}

template <int W>
inline __attribute__((always_inline)) bool any_lane(const typename Vec<W>::i& mask) {
  const auto& m = reinterpret_cast<const typename Vec<W>::d&>(mask);
  long long any = 0;
  for (int j = 0; j < W / 2; ++j) any |= m[j];
  return any != 0;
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

// fmax/fmin drop a NaN operand, so NaN is raised to 0 like any value below
// it; std::max would pass it through and every sample would turn NaN.
void AudioEngine::set_volume(float value) { volume = std::fmin(std::fmax(value, 0.0f), 1.0f); }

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

namespace {

template <int W>
inline __attribute__((always_inline)) void render_lanes(AudioEngine& e, float* out, std::size_t len,
                                                        std::size_t channels) {
  using V = typename Vec<W>::f;
  using VI = typename Vec<W>::i;
  constexpr std::size_t kLanes = W;
  constexpr std::size_t kGroups = AudioEngine::kVoiceCount / kLanes;
  constexpr std::size_t kVoiceCount = AudioEngine::kVoiceCount;
  auto& voices = e.voices;
  auto& blipRemaining = e.blipRemaining;
  auto& blipPhase = e.blipPhase;
  const float blipPhaseInc = e.blipPhaseInc;
  const float sampleRate = e.sampleRate;
  const float sustainLevel = e.sustainLevel;
  if (channels == 0 || channels > len) return;
  const std::size_t frames = len / channels;
  const float master = e.muted ? 0.0f : e.volume * 0.45f;

  // The envelope step of every stage is written as level * mul + add (one of
  // the two is exact, so this is the same arithmetic as the plain step), and
  // its end test as level >= hi or level <= lo. The lanes then share one
  // straight-line step; a stage change, which is rare, takes the slow path.
  const float attack_step = 1.0f / e.attackSamples;
  const float decay_step = (1.0f - sustainLevel) / e.decaySamples;
  const float release_step = 1.0f / e.releaseSamples;
  constexpr float kInf = std::numeric_limits<float>::infinity();

  struct Lanes {
    V level, phase, mul, add, hi, lo, gain, inc;  // gain and inc are 0 when silent
  } lanes[kGroups];
  auto set_stage = [&](std::size_t i) {
    Lanes& g = lanes[i / kLanes];
    const std::size_t l = i % kLanes;
    const EngineVoice& v = voices[i];
    float mul = 1.0f, add = 0.0f, hi = kInf, lo = -kInf;
    if (v.active) {
      switch (v.stage) {
        case EnvelopeStage::Attack:
          add = attack_step;
          hi = 1.0f;
          break;
        case EnvelopeStage::Decay:
          add = -decay_step;
          lo = sustainLevel;
          break;
        case EnvelopeStage::Sustain:
          mul = 0.99998f;
          break;
        case EnvelopeStage::Release:
          add = -release_step;
          lo = 0.0001f;
          break;
        case EnvelopeStage::Off:
          break;
      }
    }
    g.mul[l] = mul;
    g.add[l] = add;
    g.hi[l] = hi;
    g.lo[l] = lo;
    g.gain[l] = v.active ? v.gain : 0.0f;
    g.inc[l] = v.active ? v.phaseInc : 0.0f;
  };

  bool group_active[kGroups] = {};
  bool any_active = false;
  for (std::size_t i = 0; i < kVoiceCount; ++i) {
    EngineVoice& v = voices[i];
    if (v.active && v.stage == EnvelopeStage::Off) v.active = false;
    lanes[i / kLanes].level[i % kLanes] = v.level;
    lanes[i / kLanes].phase[i % kLanes] = v.phase;
    set_stage(i);
    group_active[i / kLanes] = group_active[i / kLanes] || v.active;
    any_active = any_active || v.active;
  }

  // A lane whose stage ended this frame: the level is pinned to the stage's
  // end value and the next stage starts with the next frame.
  auto end_stage = [&](std::size_t i) {
    EngineVoice& v = voices[i];
    float& level = lanes[i / kLanes].level[i % kLanes];
    switch (v.stage) {
      case EnvelopeStage::Attack:
        level = 1.0f;
        v.stage = EnvelopeStage::Decay;
        break;
      case EnvelopeStage::Decay:
        level = sustainLevel;
        v.stage = EnvelopeStage::Sustain;
        break;
      case EnvelopeStage::Release:
        level = 0.0f;
        v.stage = EnvelopeStage::Off;
        v.active = false;
        break;
      default:
        break;
    }
    set_stage(i);
  };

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
      V lane_sum[kChunk];
      for (std::size_t f = 0; f < n; ++f) lane_sum[f] = V{};
      for (std::size_t gi = 0; gi < kGroups; ++gi) {
        if (!group_active[gi]) continue;
        Lanes& g = lanes[gi];
        V L = g.level, P = g.phase;
        for (std::size_t f = 0; f < n; ++f) {
          L = L * g.mul + g.add;
          const VI ended = (L >= g.hi) | (L <= g.lo);
          if (__builtin_expect(any_lane<W>(ended), 0)) {
            g.level = L;
            for (std::size_t l = 0; l < kLanes; ++l) {
              if (ended[l]) end_stage(gi * kLanes + l);
            }
            L = g.level;
          }

          // Four partials from one sine/cosine pair.
          V s1, c1;
          sin_cos_turns<W>(P, s1, c1);
          const V sq = s1 * s1;
          const V s2 = 2.0f * s1 * c1;
          const V c2 = 1.0f - 2.0f * sq;
          const V s3 = s1 * (3.0f - 4.0f * sq);
          const V s4 = 2.0f * s2 * c2;
          const V tone = 0.72f * s1 + 0.18f * s2 + 0.08f * s3 + 0.04f * s4;
          lane_sum[f] += tone * (L * g.gain);

          const V next = P + g.inc;
          P = next - __builtin_convertvector(__builtin_convertvector(next, VI), V);
        }
        g.level = L;
        g.phase = P;
      }
      for (std::size_t f = 0; f < n; ++f) {
        const V v = lane_sum[f];
        float lanes_total = 0.0f;
        for (std::size_t l = 0; l < kLanes; ++l) lanes_total += v[l];
        sum[f] += lanes_total;
      }
    }

    float* dst = out + start * channels;
    for (std::size_t f = 0; f < n; ++f) {
      const float sample = clamp_sample(sum[f] * master);
      for (std::size_t c = 0; c < channels; ++c) dst[f * channels + c] = sample;
    }
  }

  for (std::size_t i = 0; i < kVoiceCount; ++i) {
    voices[i].level = lanes[i / kLanes].level[i % kLanes];
    voices[i].phase = lanes[i / kLanes].phase[i % kLanes];
  }
}

#ifndef KEYLOFT_ENGINE_BASELINE
__attribute__((target("avx2"))) void render_avx2(AudioEngine& e, float* out, std::size_t len, std::size_t channels) {
  render_lanes<8>(e, out, len, channels);
}
#endif

void render_sse(AudioEngine& e, float* out, std::size_t len, std::size_t channels) {
  render_lanes<4>(e, out, len, channels);
}

}  // namespace

// The AVX2 build is used where the CPU has it; KEYLOFT_ENGINE_BASELINE
// forces the plain x86-64 one (for testing that path).
void AudioEngine::render_frames(float* out, std::size_t len, std::size_t channels) {
#ifndef KEYLOFT_ENGINE_BASELINE
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    render_avx2(*this, out, len, channels);
    return;
  }
#endif
  render_sse(*this, out, len, channels);
}

void enable_flush_to_zero() {
  // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
  _mm_setcsr(_mm_getcsr() | 0x8040u);
}

}  // namespace keyloft::audio
