// Playing a real piece in the real window against a bare animation, alternating the two in one run
// (both under Xvfb, WebKit painting on the CPU): the learn screen plays a 168 s MIDI file of a
// Debian package for 10 s; the bare WebKitGTK window shows playing/animated.html, 300 bars moved
// by a CSS transform every frame over an 88-key row. For each: CPU of all the program's processes
// (and the X server) over the 10 s, the frame interval p50/p95 and the longest task (the lateness
// of a zero-delay timer chain; see window-bench.mjs).
//
//   node apps/app/bench/learn-play-window.bench.mjs [rounds] [file.mid]   (needs the automation build)
//
// KEYLOFT_BEFORE_BIN=<an earlier automation build> adds that build to the rotation ("before").
// The piece plays silent by default (the file is not heard unless the setting says so);
// KEYLOFT_BENCH_SOUND=1 adds a run that hears it ("sound"), so the synthesizer's share shows in
// the window process (it renders there, into a file through ALSA).
// A run that drops frames under load also spends less, so CPU a frame is printed beside the total.
// Prints each round and the medians; nothing is asserted. Targets: CPU no more than the animated
// page's, frame p95 20 ms or less, no task over 50 ms.
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { WindowSession, alsaToFile } from '../native/tests/window/harness.mjs';
import {
  CLAMP_MS,
  MEASURE_FRAMES,
  buildMinimalWindow,
  cpuByName,
  frameFigures,
  loadAverage,
  openPiece,
  seedLibrary,
  startOnLibrary,
  windowProcesses
} from './window-bench.mjs';

const SECONDS = 10;
const rounds = Number(process.argv[2] ?? 3);
// From the mma package's examples (four instruments with drums, 4,977 notes).
const file = process.argv[3] ?? '/usr/share/doc/mma/examples/midi-inc/mid2seq/rockgroove.mid';
if (!existsSync(file)) throw new Error(`no ${file}: install the mma package or name another MIDI file`);
const animated = fileURLToPath(new URL('./playing/animated.html', import.meta.url));
const PLAY = `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play');
  if (!b) throw new Error('no Play button'); b.click();`;

async function measure(app, start) {
  const before = cpuByName(windowProcesses(app));
  const got = await app.run(MEASURE_FRAMES, SECONDS, CLAMP_MS, start);
  const after = cpuByName(windowProcesses(app));
  if (got.error) throw new Error(`no figures: ${got.error}`);
  const cpu = Object.fromEntries(Object.keys(after).map((n) => [n, (after[n] - (before[n] ?? 0)) / 1000]));
  const total = Object.values(cpu).reduce((a, b) => a + b, 0);
  return { ...frameFigures(got.value), cpu, total, stalls: got.value.stalls };
}

async function keyloft(binary, sound = false) {
  const dir = mkdtempSync(join(tmpdir(), 'keyloft-play-bench-'));
  const id = basename(file, '.mid');
  const app = await WindowSession.start({
    ...(binary ? { binary } : {}),
    env: alsaToFile(dir),
    setup: (home) => seedLibrary(home, { id, bytes: readFileSync(file) })
  });
  try {
    await startOnLibrary(app, sound ? { playback: { hearMidiFile: true } } : {});
    await openPiece(app, `${id}.mid`);
    const m = await measure(app, PLAY);
    if (!sound) return m;
    // 16-bit stereo at 48 kHz (alsaToFile); a run that heard nothing measured no synthesizer.
    const out = join(dir, 'out.raw');
    const heard = existsSync(out) ? statSync(out).size / (48000 * 4) : 0;
    if (heard < SECONDS / 2) throw new Error(`only ${heard.toFixed(1)} s of sound captured`);
    return { ...m, heard };
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

async function minimal(binary) {
  const app = await WindowSession.start({ binary, args: [`file://${animated}`], ready: () => true });
  try {
    await app.waitFor(() => app.script('return document.querySelectorAll(".bar").length === 300'));
    return await measure(app, '');
  } finally {
    await app.stop();
  }
}

const f = (n) => n.toFixed(1);
const line = (kind, m) =>
  `${kind.padEnd(9)} CPU ${f(m.total)} s (${Object.entries(m.cpu)
    .map(([n, s]) => `${n} ${f(s)}`)
    .join(
      ', '
    )}); ${m.frames} frames, ${f((m.total * 1000) / m.frames)} CPU-ms a frame, p50 ${f(m.p50)} ms, p95 ${f(m.p95)} ms, max ${f(m.max)} ms; ` +
  `longest task ${f(m.longestTask)} ms (${m.lateBeats} over 50 ms); frame callbacks ${(m.scriptMs / 1000).toFixed(2)} s` +
  (m.heard ? `; ${f(m.heard)} s of sound` : '');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

console.log(`start: ${loadAverage()}; piece ${file}`);
const { dir, binary } = buildMinimalWindow();
const before = process.env.KEYLOFT_BEFORE_BIN;
const kinds = [
  'animated',
  'keyloft',
  ...(before ? ['before'] : []),
  ...(process.env.KEYLOFT_BENCH_SOUND ? ['sound'] : [])
];
const runs = Object.fromEntries(kinds.map((k) => [k, []]));
const run = (kind) =>
  kind === 'animated' ? minimal(binary) : keyloft(kind === 'before' ? before : undefined, kind === 'sound');
try {
  for (let i = 0; i < rounds; i++) {
    for (const kind of i % 2 ? [...kinds].reverse() : kinds) {
      const m = await run(kind).catch((e) => console.log(`${kind}: ${e.message}`));
      if (!m) continue;
      runs[kind].push(m);
      console.log(line(kind, m));
      const where = m.stalls.map(([what, at, ms]) => `${what} ${(at / 1000).toFixed(2)} s: ${ms.toFixed(0)} ms`);
      if (where.length) console.log(`  stalls over 50 ms (ending, after the start): ${where.join('; ')}`);
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
for (const [kind, ms] of Object.entries(runs)) {
  if (!ms.length) continue;
  console.log(
    `median ${kind.padEnd(9)} CPU ${f(median(ms.map((m) => m.total)))} s, ` +
      `${f(median(ms.map((m) => (m.total * 1000) / m.frames)))} CPU-ms a frame, p95 ${f(median(ms.map((m) => m.p95)))} ms, ` +
      `longest task ${f(median(ms.map((m) => m.longestTask)))} ms`
  );
}
if (runs.keyloft.length && runs.animated.length) {
  const ratio = median(runs.keyloft.map((m) => m.total)) / median(runs.animated.map((m) => m.total));
  console.log(`CPU ratio playing / animated ${ratio.toFixed(2)} (target 1.00 or less)`);
}
console.log(`end: ${loadAverage()}`);
