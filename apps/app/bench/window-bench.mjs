// What the window benchmarks share: a saved library seeded with a piece, the piece opened as a user
// does, the CPU and memory of the window's processes, the page's frame and stall figures, a page
// heartbeat, and the bare WebKitGTK window they are set beside.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cpuSeconds } from './proc-stats.mjs';

// Page code: a zero-delay timer that records in `late` the longest it waited (how long the page
// was held) until `beating` is set false.
export const HEARTBEAT = `let late = 0;
  let last = performance.now();
  let beating = true;
  const beat = () => {
    const now = performance.now();
    late = Math.max(late, now - last);
    last = now;
    if (beating) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);`;

// The piece as the library keeps a song imported from the device.
export function seedLibrary(home, { id, bytes }) {
  const folder = join(home, 'cache', 'com.keyloft.app', 'midi-saved', 'local');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `${id}.mid`), bytes);
  const record = { title: id, source: 'local', id, openedAt: Date.now(), engineId: null };
  writeFileSync(join(folder, `${id}.json`), JSON.stringify(record, null, 2));
}

// Page code: finds a button by its accessible name or text, and waits (bounded) for a condition.
const PAGE_STEPS = `
  const named = (name, within = document) => [...within.querySelectorAll('button')].find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name);
  const until = async (check, ms = 20000) => {
    const end = performance.now() + ms;
    for (;;) {
      const v = check();
      if (v) return v;
      if (performance.now() > end) throw new Error('timed out waiting for ' + check);
      await new Promise((r) => setTimeout(r, 5));
    }
  };`;

// Runs in the page: `count` times, leaves the learn screen for the library, then opens the piece
// from its row as a user does and waits for the learn screen with it.
const OPEN_CYCLES = `${PAGE_STEPS}
  const [count, title] = args;
  const shows = () => (document.querySelector('.brand .meta')?.textContent.trim() ?? '').startsWith(title) && named('Play');
  for (let i = 0; i < count; i++) {
    if (named('Play')) named('Library', document.querySelector('.modes')).click();
    (await until(() => !named('Play') && document.querySelector('.saved-list button'))).click();
    (await until(() => { const d = document.querySelector('[role=dialog]'); return d && [...d.querySelectorAll('button')].find((b) => b.textContent.includes('Learn')); })).click();
    await until(shows, 60000);
  }
  return true;`;

/** Starts on the library page (one saved piece) and opens the piece `count` times. */
export async function openPiece(app, title, count = 1) {
  const ready = () => app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
  if (!(await app.script('return !!document.querySelector(".saved-list, .modes")'))) await ready();
  // Batches keep each WebDriver call well inside its time limit.
  for (let done = 0; done < count;) {
    const n = Math.min(5, count - done);
    const got = await app.run(OPEN_CYCLES, n, title);
    if (got.error) throw new Error(`opening ${title}: ${got.error}`);
    done += n;
  }
}

/** Settings that start the program on the library page (with `settings` over them). */
export async function startOnLibrary(app, settings = {}) {
  const ready = () => app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
  await ready();
  await app.script(
    'localStorage.setItem("keyloft.settings", arguments[0]); location.reload(); return true',
    JSON.stringify({ ...settings, mode: 'library' })
  );
  await ready();
  await app.waitFor(() => app.script('return document.querySelectorAll(".saved-list button").length === 1'));
}

/** CPU milliseconds (user + system) spent so far, by process name. */
export function cpuByName(processes) {
  const out = {};
  for (const { pid, comm } of processes) out[comm] = (out[comm] ?? 0) + cpuSeconds(pid) * 1000;
  return out;
}

/** The window's processes and the X server's. */
export const windowProcesses = (app) => [...app.processes(), { pid: app.xvfb.process.pid, comm: 'Xvfb' }];

/** Resident and proportional set size of the web process, in MB. */
export function webProcessMemory(app) {
  const web = app.processes().filter((p) => p.comm.startsWith('WebKitWebProces'));
  let rss = 0;
  let pss = 0;
  for (const { pid } of web) {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) / 1024;
    pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) / 1024;
  }
  return { rss, pss };
}

// Runs in the page: allocates about 400 MB of objects that die at once, a slice at a time, so the
// live heap stays small while JavaScriptCore collects over and over (WebDriver cannot ask for a
// collection, and WebKitGTK 4.1 has no call for it).
const ALLOCATION_PRESSURE = `
  for (let round = 0; round < 40; round++) {
    for (let i = 0; i < 16; i++) Array.from({ length: 16384 }, (_, j) => ({ j }));
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;`;

/**
 * Has the page's heap collected (allocation pressure, a few times with pauses for the freed memory
 * to go back) and returns the web process's memory once it holds still (bounded).
 */
export async function collectedMemory(app) {
  let last = null;
  for (let i = 0; i < 12; i++) {
    await app.run(ALLOCATION_PRESSURE);
    await new Promise((r) => setTimeout(r, 2000));
    const now = webProcessMemory(app);
    if (last && i >= 2 && Math.abs(now.rss - last.rss) < 2) return now;
    last = now;
  }
  return last;
}

/**
 * Has the page's heap fully collected (the automation build's collection call, a few times with
 * pauses) and returns the web process's memory once it holds still (bounded), with the
 * JavaScript heap's size (MB) and object count after the collection. Throws when the build has no
 * collection call.
 */
export async function fullyCollectedMemory(app) {
  if (!(await app.script('return typeof window.__keyloftCollectGarbage === "function"'))) {
    throw new Error('the automation build offers no collection (__keyloftCollectGarbage): rebuild it');
  }
  let js;
  for (let i = 0; i < 3; i++) {
    js = await app.script(
      'const { heapSize, objectCount } = window.__keyloftCollectGarbage(); return { heapSize, objectCount }'
    );
    await new Promise((r) => setTimeout(r, 500));
  }
  let last = webProcessMemory(app);
  for (let i = 0; i < 20; i++) {
    await new Promise((r) => setTimeout(r, 1000));
    const now = webProcessMemory(app);
    const still = Math.abs(now.rss - last.rss) < 1;
    last = now;
    if (still) break;
  }
  return { ...last, jsHeap: js.heapSize / 1048576, jsObjects: js.objectCount };
}

// Runs in the page: calls `start` (a function body, may be empty), then records frame intervals
// and heartbeat lateness for `seconds`, and the time the page's own animation-frame callbacks
// took. WebKitGTK has no long-task API: any task holding the main thread for over 50 ms makes a
// beat of a zero-delay timer chain late by over 50 ms.
export const MEASURE_FRAMES = `
  const [seconds, clampMs, start] = args;
  const original = window.requestAnimationFrame;
  const raf = original.bind(window);
  let scriptMs = 0;
  window.requestAnimationFrame = (callback) => raf((now) => {
    const t0 = performance.now();
    try { callback(now); } finally { scriptMs += performance.now() - t0; }
  });
  const frames = [];
  const late = [];
  const stalls = [];
  let running = true;
  const startedAt = performance.now();
  let beatAt = startedAt;
  const beat = () => {
    const now = performance.now();
    const lateMs = Math.max(0, now - beatAt - clampMs);
    late.push(lateMs);
    if (lateMs > 50) stalls.push(['beat', now - startedAt, lateMs]);
    beatAt = now;
    if (running) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  new Function(start)();
  await new Promise((done) => {
    let last = null;
    const step = (now) => {
      if (last !== null) frames.push(now - last);
      if (last !== null && now - last > 50) stalls.push(['frame', now - startedAt, now - last]);
      last = now;
      if (now - startedAt < seconds * 1000) raf(step);
      else done();
    };
    raf(step);
  });
  running = false;
  window.requestAnimationFrame = original;
  return { frames, late, stalls, scriptMs };`;

/** The nested-timer clamp of WebKit: a zero-delay timer chain's beats come 4 ms apart at best. */
export const CLAMP_MS = 4;

/** Frame and stall figures of a MEASURE_FRAMES answer. */
export function frameFigures({ frames, late, scriptMs }) {
  const sorted = [...frames].sort((a, b) => a - b);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
  return {
    frames: frames.length,
    p50: pct(0.5),
    p95: pct(0.95),
    max: sorted.at(-1),
    longestTask: Math.max(0, ...late),
    lateBeats: late.filter((l) => l > 50).length,
    scriptMs
  };
}

/** Builds one of the benchmarks' C programs (in startup/) against pkg-config packages, into a temporary folder. */
export function buildBenchProgram(source, packages) {
  const dir = mkdtempSync(join(tmpdir(), 'keyloft-bench-program-'));
  const binary = join(dir, source.replace(/\.c$/, ''));
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', ...packages], { encoding: 'utf8' })
    .trim()
    .split(/\s+/);
  execFileSync('cc', ['-O2', '-o', binary, fileURLToPath(new URL(`./startup/${source}`, import.meta.url)), ...flags]);
  return { dir, binary };
}

/** The bare WebKitGTK window (a view loading the address given). */
export const buildMinimalWindow = () => buildBenchProgram('minimal-window.c', ['webkit2gtk-4.1', 'gtk+-3.0']);

export const loadAverage = () => execFileSync('uptime', { encoding: 'utf8' }).trim();
