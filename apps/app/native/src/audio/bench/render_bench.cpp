// render_frames through the f32 and i16 stream writers, with 0, 8 and 32
// sounding voices, fresh (sustaining) or held for 100 s, in 256- and
// 1024-frame stereo buffers. The "xRT" counter is how many times faster than
// real time one core renders.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/output/output.hpp"

using namespace keyloft::audio;

namespace {

enum Format { kF32 = 0, kI16 = 1 };

void BM_Render(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const std::size_t frames = static_cast<std::size_t>(state.range(1));
  const bool held = state.range(2) != 0;
  const auto format = static_cast<Format>(state.range(3));
  enable_flush_to_zero();  // as on the device thread

  auto engine = std::make_shared<SharedEngine>();
  for (int i = 0; i < voices; ++i) engine->engine.note_on(static_cast<std::uint8_t>(40 + i), 100);
  RenderContext ctx{engine, 2, {}};
  std::vector<float> f32(frames * 2);
  std::vector<std::int16_t> i16(frames * 2);
  // Past attack and decay into the sustain, or 100 s into it.
  const std::size_t warm = held ? 100 * 48000 : 7200;
  for (std::size_t done = 0; done < warm; done += frames) write_output_f32(ctx, f32.data(), f32.size());

  for (auto _ : state) {
    if (format == kF32) {
      write_output_f32(ctx, f32.data(), f32.size());
      benchmark::DoNotOptimize(f32.data());
    } else {
      write_output_i16(ctx, i16.data(), i16.size());
      benchmark::DoNotOptimize(i16.data());
    }
  }
  const double audio_seconds = static_cast<double>(state.iterations()) * frames / 48000.0;
  state.counters["xRT"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
  state.SetLabel(std::string(held ? "held 100 s" : "sustain") + (format == kF32 ? ", f32" : ", i16"));
}

BENCHMARK(BM_Render)
    ->ArgNames({"voices", "frames", "held", "i16"})
    ->ArgsProduct({{0, 8, 32}, {256, 1024}, {0, 1}, {kF32, kI16}});

}  // namespace
