// Round trip of "audio_note_on" / "audio_note_off" through the application's
// dispatcher, with a real "piano-audio" worker playing into ALSA's "null" PCM
// (a private configuration, so no sound card is needed or touched). Each call
// is timed from the dispatch until the responder's sink holds the answer; the
// counters give p50, p99 and max in microseconds, for all calls and per
// command. A note-on waits for the worker's stream check, a note-off does not.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/stream/audio_state.hpp"
#include "app/app_commands.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

using namespace keyloft;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ALSA reads its configuration once per process, so this must run before
// anything opens a PCM. The folder is removed when the process ends.
class NullAlsa {
 public:
  NullAlsa() {
    char tmpl[] = "/tmp/keyloft-bench-alsa-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::ofstream conf(dir_ / "asound.conf");
    conf << "</usr/share/alsa/alsa.conf>\n"
         << "pcm.!default {\n"
         << "  type null\n"
         << "}\n";
    conf.close();
    setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
  }
  ~NullAlsa() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ready() const { return !dir_.empty(); }

 private:
  fs::path dir_;
};

struct Received {
  std::atomic<bool> done{false};
  Clock::time_point at;
  shell::Answer answer;
};

// One call: the invocation and responder are built before the clock starts.
// Returns the time from the dispatch to the answer, or a negative value with
// `error` filled when the call was not answered or failed.
double timed_call(shell::AppHandle& app, const char* command, nlohmann::json args, std::string& error) {
  shell::Invocation call;
  call.window_label = "main";
  call.command = command;
  call.args = std::move(args);
  Received got;
  shell::Responder responder([&got](shell::Answer a) {
    got.at = Clock::now();
    got.answer = std::move(a);
    got.done.store(true, std::memory_order_release);
  });

  const auto start = Clock::now();
  if (!dispatch_app_command(call, responder, app)) {
    error = std::string(command) + " is not routed";
    return -1;
  }
  // Both rows answer before the dispatcher returns; waiting keeps the figure
  // honest should one ever answer from another thread.
  const auto deadline = start + std::chrono::seconds(5);
  while (!got.done.load(std::memory_order_acquire)) {
    if (Clock::now() > deadline) {
      error = std::string(command) + " was not answered within 5 s";
      return -1;
    }
    std::this_thread::yield();
  }
  if (!got.answer.ok) {
    error = std::string(command) + " failed: " + got.answer.error;
    return -1;
  }
  return std::chrono::duration<double, std::micro>(got.at - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(rank, v.size() - 1)];
}

void add_counters(benchmark::State& state, const std::string& prefix, const std::vector<double>& us) {
  state.counters[prefix + "p50_us"] = percentile(us, 50);
  state.counters[prefix + "p99_us"] = percentile(us, 99);
  state.counters[prefix + "max_us"] = us.empty() ? 0 : *std::max_element(us.begin(), us.end());
}

constexpr int kCalls = 1000;

void BM_NoteRoundTrip(benchmark::State& state) {
  static NullAlsa alsa;
  if (!alsa.ready()) {
    state.SkipWithError("cannot write the private ALSA configuration");
    return;
  }
  shell::AppHandle app;
  auto audio_state = audio::create_audio_state();
  if (!audio_state) {
    state.SkipWithError(audio_state.error().c_str());
    return;
  }
  app.manage(std::make_shared<audio::AudioState>(*audio_state));

  // The first note-on opens the stream.
  std::string error;
  const double first = timed_call(app, "audio_note_on", {{"note", 60}, {"velocity", 90}}, error);
  if (first < 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  (void)timed_call(app, "audio_note_off", {{"note", 60}}, error);

  std::vector<double> all, on, off;
  all.reserve(kCalls);
  int call = 0;
  for (auto _ : state) {
    const bool note_on = call % 2 == 0;
    const int note = 21 + (call / 2) % 88;
    const double us = note_on ? timed_call(app, "audio_note_on", {{"note", note}, {"velocity", 80}}, error)
                              : timed_call(app, "audio_note_off", {{"note", note}}, error);
    if (us < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(us / 1e6);
    all.push_back(us);
    (note_on ? on : off).push_back(us);
    ++call;
  }

  state.counters["first_on_us"] = first;
  add_counters(state, "", all);
  add_counters(state, "on_", on);
  add_counters(state, "off_", off);
  std::printf(
      "audio_note_on/off round trip over %zu calls (us): p50 %.1f  p99 %.1f  max %.1f | "
      "note-on p50 %.1f p99 %.1f max %.1f | note-off p50 %.1f p99 %.1f max %.1f | first note-on %.0f\n",
      all.size(), percentile(all, 50), percentile(all, 99), state.counters["max_us"].value, percentile(on, 50),
      percentile(on, 99), state.counters["on_max_us"].value, percentile(off, 50), percentile(off, 99),
      state.counters["off_max_us"].value, first);
}

BENCHMARK(BM_NoteRoundTrip)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
