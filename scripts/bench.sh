#!/usr/bin/env bash
# Builds the benchmarks in a Release tree of their own and runs them all: the
# synthesizer's render loop, the note round trip through the command
# dispatcher, the pages' music engine and practice frame loop in node, and the
# html sound engine's warm-up in node and chromium. Prints figures only;
# nothing is asserted. Fails when a benchmark cannot be built or does not finish.
set -uo pipefail
cd "$(dirname "$0")/.."

dir=apps/app/native/build-bench
log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "=== build (Release, $dir)"
if ! { cmake -S apps/app/native -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$dir" --parallel "$(nproc)" --target kl_audio_bench kl_audio_note_roundtrip_bench; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi

failed=()
step() {
  local name=$1; shift
  echo
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}

# 24 cases at 0.2 s each (plus 100 s of audio rendered up front for the held
# cases) keep this well under a minute.
step "audio render (kl_audio_bench)" timeout 600 "$dir/src/audio/kl_audio_bench" --benchmark_min_time=0.2
step "audio_note_on/off round trip through the dispatcher" timeout 120 "$dir/src/app/kl_audio_note_roundtrip_bench"
step "music engine (node)" timeout 600 node apps/app/bench/music.bench.mjs
step "practice frame loop (node)" timeout 600 node --expose-gc apps/app/bench/practice.bench.mjs
step "html sound engine warm-up (node and chromium)" timeout 600 node apps/app/bench/sound.bench.mjs
step "Bluetooth LE MIDI note, page side (node)" timeout 300 node apps/app/bench/instrument.bench.mjs
# The window benches need the window-test build (make test makes it).
if [[ -x apps/app/native/build-automation/keyloft ]]; then
  step "start-up, real window against a bare WebKitGTK window (Xvfb)" timeout 900 node apps/app/bench/startup.bench.mjs
  step "Bluetooth LE MIDI note, fake BlueZ to the page in the window" timeout 600 node apps/app/bench/instrument-window.bench.mjs
  step "first transcription of a device file against the next, and memory over five, per engine (window)" timeout 1500 node apps/app/bench/transcription-window.bench.mjs
  step "memory across 200 openings of a piece, demo and 20,000 notes (window)" timeout 1800 node apps/app/bench/learn-memory-window.bench.mjs
  step "playing a real piece against a bare animation (window)" timeout 900 node apps/app/bench/learn-play-window.bench.mjs
else
  echo; echo "=== window benches skipped: apps/app/native/build-automation/keyloft not built"
fi

if ((${#failed[@]})); then
  echo "FAILED benchmarks: ${failed[*]}"
  exit 1
fi
