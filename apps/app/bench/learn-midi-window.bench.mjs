// The learn "midi" screen in the real window (the automation build under Xvfb, driven through
// WebKitWebDriver), playing for 10 s: the frame interval distribution and the main thread's stalls
// after play starts, for the 20,000-note stress piece beside the five-note demo piece as a baseline
// in the same run (alternating when repeated).
//
//   node apps/app/bench/learn-midi-window.bench.mjs [rounds]   (needs the pages and the automation build)
//
// Each round starts a fresh profile whose saved library holds the piece (a ".mid" file and its
// record, as the library keeps them), and opens it as a user does: the library page, the row, then
// "Learn". Sound goes to a private ALSA device that writes to a file.
//
// WebKitGTK has no long-task API, so two things stand in for long tasks: requestAnimationFrame
// intervals over 50 ms (a frame that could not be drawn on time) and the lateness of a heartbeat, a
// chain of zero-delay timers whose next beat is due as soon as the last one ran (the nested-timer
// clamp of 4 ms aside): any task that holds the main thread for over 50 ms makes a beat late by
// over 50 ms, whether or not a frame was due. The CPU time the window's processes and the X server
// spent during the 10 s is printed too, since wall-clock figures swell on a loaded machine. Each
// stall over 50 ms is listed with when it ended, to line it up with what the screen was doing.
//
// With no GPU render node (as under Xvfb here) the program has WebKit paint on the CPU; painting
// still takes time a graphics card would not, so long frame gaps with an idle main thread are that,
// and the demo piece has them too. WEBKIT_SKIA_ENABLE_CPU_RENDERING=0 in the environment keeps
// WebKit's GPU painting (then emulated by Mesa's llvmpipe) for comparison.
// Prints figures; nothing is asserted.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { WindowSession, alsaToFile, pagesDir } from '../native/tests/window/harness.mjs';
import { stressFile } from './stress-file.mjs';
import {
  CLAMP_MS,
  MEASURE_FRAMES,
  cpuByName,
  loadAverage,
  seedLibrary,
  startOnLibrary,
  windowProcesses
} from './window-bench.mjs';

const SECONDS = 10;
const rounds = Number(process.argv[2] ?? 1);
const pieces = [
  { label: 'demo (5 notes)', id: 'demo', bytes: readFileSync(join(pagesDir, 'fixtures/simple.mid')) },
  { label: 'stress (20,000 notes)', id: 'stress', bytes: Buffer.from(stressFile()) }
];

const PLAY = `const play = [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === 'Play');
  if (!play) throw new Error('no Play button');
  play.click();`;

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const f = (n) => n.toFixed(1);

async function once({ label, id, bytes }) {
  const dir = mkdtempSync(join(tmpdir(), 'keyloft-learn-bench-'));
  const app = await WindowSession.start({ env: alsaToFile(dir), setup: (home) => seedLibrary(home, { id, bytes }) });
  try {
    await startOnLibrary(app);
    await app.click('.saved-list button');
    await app.waitFor(() => app.script('return !!document.querySelector("[role=dialog]")'));
    const asked = performance.now();
    await app.clickXPath("//div[@role='dialog']//button[contains(., 'Learn')]");
    const header = await app.waitFor(
      () =>
        app.script(
          `const meta = document.querySelector('.brand .meta')?.textContent.trim() ?? '';
           const play = [...document.querySelectorAll('button')].some((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === 'Play');
           return meta.startsWith(arguments[0]) && play ? meta : false`,
          `${id}.mid`
        ),
      60_000,
      10
    );
    const openMs = performance.now() - asked;
    const cpuBefore = cpuByName(windowProcesses(app));
    const got = await app.run(MEASURE_FRAMES, SECONDS, CLAMP_MS, PLAY).catch((e) => ({ error: e.message }));
    const cpuAfter = cpuByName(windowProcesses(app));
    if (got.error) {
      // The program reloads the page after a crash of its web process, and the answer goes with it.
      const said = app.driverLog.trim().split('\n').slice(-4).join('\n');
      throw new Error(
        `${label}: no figures (${got.error.split('\n')[0]}); the window said:\n  ${said.replaceAll('\n', '\n  ')}`
      );
    }
    const { frames, late, stalls } = got.value;
    const rollLabel =
      (await app.script('return document.querySelector(".roll")?.getAttribute("aria-label") ?? ""')) ?? '';
    const playhead = rollLabel.replace(/.*playhead at /, '');
    const sorted = [...frames].sort((a, b) => a - b);
    const over = (limit) => frames.filter((g) => g > limit).length;
    const lateBeats = late.filter((l) => l > 50).length;
    const cpu = Object.keys(cpuAfter)
      .map((name) => `${name} ${((cpuAfter[name] - (cpuBefore[name] ?? 0)) / 1000).toFixed(1)} s`)
      .join(', ');
    console.log(
      `${label}: opened in ${openMs.toFixed(0)} ms ("${header}"); ${frames.length} frames in ${SECONDS} s; ` +
        `interval p50 ${f(pct(sorted, 0.5))} ms, p95 ${f(pct(sorted, 0.95))}, p99 ${f(pct(sorted, 0.99))}, ` +
        `max ${f(sorted.at(-1))}; >20 ms: ${over(20)}, >50 ms: ${over(50)}; ` +
        `heartbeat: ${late.length} beats, late >50 ms: ${lateBeats} (longest ${f(Math.max(0, ...late))} ms); ` +
        `playhead ${playhead}; CPU ${cpu}`
    );
    const where = stalls.map(([kind, at, ms]) => `${kind} ${(at / 1000).toFixed(2)} s: ${ms.toFixed(0)} ms`);
    if (where.length) console.log(`  stalls over 50 ms (ending, after play): ${where.join('; ')}`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

console.log(`start: ${loadAverage()}`);
for (let i = 0; i < rounds; i++) {
  for (const piece of i % 2 ? [...pieces].reverse() : pieces) {
    // A run whose web process crashed is a figure too: say so and go on with the next.
    await once(piece).catch((e) => console.log(e.message));
  }
}
console.log(`end: ${loadAverage()}`);
