// Start-up of the real window against a bare WebKitGTK window loading a static page, alternating
// the two in one run, each in its own Xvfb:
// - painted: from asking WebKitWebDriver for a session (which starts the program) until the
//   screen first shows the picture it still shows at the end. A probe (startup/screen-probe.c)
//   reads the screen back on every X damage report and hashes each pixel row; the first picture
//   whose rows match the settled picture's is the painted one. A marker in the page
//   (requestAnimationFrame, a paint event) would stop the clock before WebKit's compositor and
//   the GTK window have put the frame on the screen, so the screen itself is watched.
// - CPU: user + system time of the program and every process it started (web process, network
//   process), from its exec until 10 s after it, read from /proc; sampled per process so the
//   timeline shows which process works when.
// Nothing talks to the page until the 10 s are over; then the header line must show (within
// SHOWN_MS), and the picture a second later is the settled one.
// Usage: node apps/app/bench/startup.bench.mjs [rounds]   (needs the automation build)
// STARTUP_BENCH_BEFORE=<another automation build of keyloft> adds it as a third kind, "before",
// alternated in the same run, so a change is measured against its base under the same load.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { WindowSession } from '../native/tests/window/harness.mjs';
import { readStat, TICK_MS } from './proc-stats.mjs';
import { buildBenchProgram, buildMinimalWindow, loadAverage } from './window-bench.mjs';

const here = fileURLToPath(new URL('./startup/', import.meta.url));
const rounds = Number(process.argv[2] ?? 5);
const HEADER = 'simple.mid · 120 BPM · 0.00s / 2.40s';
const CPU_WINDOW_MS = 10_000;
const SHOWN_MS = 60_000;
const SAMPLE_MS = 250;
// Rows of the screen that may still differ from the settled picture (a caret, a fading scrollbar).
const ROW_SLACK = 0.005;

const minimalBuild = buildMinimalWindow();
const probeBuild = buildBenchProgram('screen-probe.c', ['x11', 'xdamage']);
const minimal = minimalBuild.binary;
const probe = probeBuild.binary;

// The window paints on the CPU where there is no GPU render node; the bare window is told the same,
// so both paint the same way.
const cpuPainting = !(existsSync('/dev/dri') && readdirSync('/dev/dri').some((n) => /^renderD\d+$/.test(n)));
const minimalEnv = cpuPainting ? { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' } : {};

const monoNow = () => Number(process.hrtime.bigint()) / 1e6;
// performance.now() and the probe's CLOCK_MONOTONIC differ by a constant.
const perfToMono = monoNow() - performance.now();
const bootToMono = () => monoNow() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
// The page's performance.timeOrigin is wall-clock time.
const wallToMono = () => monoNow() - Date.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function statOf(pid) {
  const stat = readStat(`/proc/${pid}/stat`);
  if (!stat) return null;
  const f = stat.fields;
  return {
    pid: Number(pid),
    comm: stat.comm,
    ppid: Number(f[1]),
    // utime, stime, and the children's that were waited for.
    cpuMs: (Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14])) * TICK_MS,
    startMs: Number(f[19]) * TICK_MS
  };
}

// CPU ms per thread name of one process (threads of one name summed, with their count).
function threadsOf(pid) {
  const out = {};
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tids) {
    const stat = readStat(`/proc/${pid}/task/${tid}/stat`);
    if (!stat) continue;
    const entry = (out[stat.comm] ??= { cpuMs: 0, count: 0 });
    // utime and stime: the children's times in a thread's line are the whole process's.
    entry.cpuMs += (Number(stat.fields[11]) + Number(stat.fields[12])) * TICK_MS;
    entry.count += 1;
  }
  return out;
}

// The program and everything below it.
function tree(root) {
  const all = readdirSync('/proc')
    .filter((p) => /^\d+$/.test(p))
    .map(statOf)
    .filter(Boolean);
  const out = [];
  const walk = (pid) => {
    for (const s of all) {
      if (s.ppid !== pid) continue;
      out.push(s);
      walk(s.pid);
    }
  };
  const top = all.find((s) => s.pid === root);
  if (!top) return [];
  out.push(top);
  walk(root);
  return out;
}

function startProbe(display, ms) {
  const child = spawn(probe, [String(ms)], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit']
  });
  const pictures = [];
  let end = null;
  let buffered = '';
  let readyOk;
  const ready = new Promise((ok, fail) => {
    readyOk = ok;
    child.once('error', fail);
  });
  child.stdout.on('data', (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl).split(' ');
      buffered = buffered.slice(nl + 1);
      if (line[0] === 'ready') readyOk();
      else if (line[0] === 'end') end = { at: Number(line[1]), rows: line.slice(2) };
      else pictures.push({ at: Number(line[0]), rows: line.slice(1) });
    }
  });
  const done = new Promise((ok) => child.once('exit', () => ok({ pictures, end })));
  return { ready, done, finish: () => child.stdin.end(), kill: () => child.kill() };
}

function paintedAt({ pictures, end }) {
  if (!end) throw new Error('the screen probe gave no settled picture');
  const slack = Math.floor(end.rows.length * ROW_SLACK);
  const differing = (p) => p.rows.filter((h, i) => h !== end.rows[i]).length;
  if (process.env.STARTUP_BENCH_DEBUG) {
    console.log(pictures.map((p) => `${p.at.toFixed(0)}:${differing(p)}`).join(' '), `end ${end.at.toFixed(0)}`);
  }
  const first = pictures.find((p) => differing(p) <= slack);
  return (first ?? end).at;
}

// Every SAMPLE_MS, the CPU of each process below the driver (the program and what it started).
function startSampler(driverPid) {
  const samples = [];
  let stopped = false;
  const done = (async () => {
    while (!stopped) {
      samples.push({ at: monoNow(), procs: tree(driverPid).filter((p) => p.pid !== driverPid) });
      await sleep(SAMPLE_MS);
    }
  })();
  return {
    samples,
    stop: () => {
      stopped = true;
      return done;
    }
  };
}

// Read in the page once the header shows: the document's own timings and the app's marks.
const PAGE_TIMINGS = `
  const nav = performance.getEntriesByType('navigation')[0] ?? performance.timing;
  const start = nav.navigationStart ?? 0;
  return {
    origin: performance.timeOrigin,
    responseEnd: nav.responseEnd - start,
    domInteractive: nav.domInteractive - start,
    marks: performance.getEntriesByType('mark').map((m) => [m.name, m.startTime])
  };`;

async function once(kind) {
  let watcher;
  let sampler;
  const launch = async (session) => {
    sampler = startSampler(session.driver.pid);
    watcher = startProbe(session.xvfb.display, CPU_WINDOW_MS + SHOWN_MS + 5000);
    await watcher.ready;
  };
  const options =
    kind === 'minimal'
      ? {
          binary: minimal,
          args: [`file://${join(here, 'minimal.html')}`],
          env: minimalEnv,
          ready: () => true,
          beforeLaunch: launch
        }
      : {
          ...(kind === 'before' ? { binary: process.env.STARTUP_BENCH_BEFORE } : {}),
          ready: () => true,
          beforeLaunch: launch
        };
  const app = await WindowSession.start(options);
  try {
    const requested = app.requestedAt + perfToMono;
    const program = app.processes().find((p) => p.comm === (kind === 'minimal' ? 'minimal-window' : 'keyloft'));
    if (!program) throw new Error(`${kind}: program not found`);
    const exec = statOf(program.pid).startMs + bootToMono();
    await sleep(Math.max(0, exec + CPU_WINDOW_MS - monoNow()));
    const last = tree(program.pid);
    const threads = last.map((p) => ({ comm: p.comm, threads: threadsOf(p.pid) }));
    await sampler.stop();
    const samples = [
      ...sampler.samples.map((s) => ({ at: s.at - exec, procs: s.procs })),
      { at: monoNow() - exec, procs: last }
    ];
    const cpuS = last.reduce((sum, p) => sum + p.cpuMs, 0) / 1000;
    const shows = () => app.script(`return document.querySelector(".meta")?.textContent.trim()`);
    await app
      .waitFor(async () => (await shows()) === HEADER, SHOWN_MS, 250)
      .catch(async () => {
        throw new Error(`${kind}: the header shows ${JSON.stringify(await shows())}`);
      });
    const page = await app.script(PAGE_TIMINGS);
    await sleep(1000);
    watcher.finish();
    const screen = await watcher.done;
    const painted = paintedAt(screen) - exec;
    const origin = page.origin + wallToMono() - exec;
    const started = (comm) => {
      const p = last.find((s) => s.comm.startsWith(comm));
      return p ? p.startMs + bootToMono() - exec : NaN;
    };
    const phases = {
      'web process started': started('WebKitWebProces'),
      'network process started': started('WebKitNetworkPr'),
      'document requested': origin,
      'document received': origin + page.responseEnd,
      'document parsed': origin + page.domInteractive,
      ...Object.fromEntries(page.marks.map(([name, at]) => [name, origin + at])),
      'painted on the screen': painted
    };
    return { painted: painted + exec - requested, execDelay: exec - requested, cpuS, samples, threads, phases };
  } finally {
    await sampler?.stop();
    watcher?.kill();
    await app.stop();
  }
}

// CPU-s per process kind in each second after exec.
function timeline(samples) {
  const rows = new Map();
  const seconds = Math.ceil(CPU_WINDOW_MS / 1000);
  let prev = new Map();
  for (const s of samples) {
    const now = new Map(s.procs.map((p) => [p.pid, p]));
    for (const p of s.procs) {
      const before = prev.get(p.pid)?.cpuMs ?? 0;
      const bucket = Math.max(0, Math.min(seconds - 1, Math.floor(s.at / 1000)));
      if (!rows.has(p.comm)) rows.set(p.comm, new Array(seconds).fill(0));
      rows.get(p.comm)[bucket] += (p.cpuMs - before) / 1000;
    }
    prev = now;
  }
  return rows;
}

const kinds = ['minimal', 'keyloft', ...(process.env.STARTUP_BENCH_BEFORE ? ['before'] : [])];
const results = Object.fromEntries(kinds.map((k) => [k, []]));
try {
  // One warm-up each: the first start pays for the disk cache.
  for (const kind of kinds) await once(kind);
  for (let i = 0; i < rounds; i++) {
    for (const kind of i % 2 ? [...kinds].reverse() : kinds) results[kind].push(await once(kind));
  }
} finally {
  for (const { dir } of [minimalBuild, probeBuild]) rmSync(dir, { recursive: true, force: true });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const figure = (key, digits) => {
  const m = Object.fromEntries(Object.entries(results).map(([k, xs]) => [k, median(xs.map((x) => x[key]))]));
  for (const [kind, xs] of Object.entries(results)) {
    console.log(
      `  ${kind.padEnd(8)} median ${m[kind].toFixed(digits)}  (${xs.map((x) => x[key].toFixed(digits)).join(', ')})`
    );
  }
  if (m.before) console.log(`  before   ratio ${(m.before / m.minimal).toFixed(2)}x`);
  return m.keyloft / m.minimal;
};
console.log(`painting on the ${cpuPainting ? 'CPU' : 'GPU'}, ${rounds} rounds; ${loadAverage()}`);
console.log('start-up, session request to the settled picture on the screen (ms):');
const paintRatio = figure('painted', 0);
console.log(`  ratio    ${paintRatio.toFixed(2)}x (target 1.15x or less)`);
console.log('  of which session request to exec (ms):');
figure('execDelay', 0);
console.log("CPU of all the program's processes, exec to 10 s (CPU-s):");
const cpuRatio = figure('cpuS', 2);
console.log(`  ratio    ${cpuRatio.toFixed(2)}x (target 1.5x or less)`);
console.log('where the time goes, ms after exec (medians):');
const phaseAt = (kind, name) => {
  const xs = results[kind].map((x) => x.phases[name]).filter((v) => Number.isFinite(v));
  return xs.length ? median(xs) : NaN;
};
// In the order they happen in Keyloft (the other kinds lack the app's marks).
const phaseNames = [...new Set(Object.values(results).flatMap((xs) => xs.flatMap((x) => Object.keys(x.phases))))];
const orderOf = (name) => {
  const kind = ['keyloft', ...kinds].find((k) => Number.isFinite(phaseAt(k, name)));
  return phaseAt(kind, name);
};
phaseNames.sort((a, b) => orderOf(a) - orderOf(b));
console.log(`  ${''.padEnd(32)} ${kinds.map((k) => k.padStart(8)).join(' ')}`);
for (const name of phaseNames) {
  const cells = kinds.map((k) => {
    const at = phaseAt(k, name);
    return (Number.isFinite(at) ? at.toFixed(0) : '-').padStart(8);
  });
  console.log(`  ${name.padEnd(32)} ${cells.join(' ')}`);
}
for (const [kind, xs] of Object.entries(results)) {
  // The round with the median CPU, second by second.
  const mid = [...xs].sort((a, b) => a.cpuS - b.cpuS)[Math.floor(xs.length / 2)];
  console.log(`${kind}: CPU-s per second after exec (median round)`);
  for (const [comm, row] of timeline(mid.samples)) {
    console.log(`  ${comm.padEnd(16)} ${row.map((v) => v.toFixed(2).padStart(5)).join(' ')}`);
  }
  // Which threads of each process spent it (threads that spent nothing are only counted).
  console.log(`${kind}: CPU-s by thread, exec to 10 s (same round)`);
  for (const { comm, threads } of mid.threads) {
    const rows = Object.entries(threads).sort((a, b) => b[1].cpuMs - a[1].cpuMs);
    const busy = rows.filter(([, t]) => t.cpuMs > 0);
    const idle = rows.filter(([, t]) => t.cpuMs === 0).reduce((n, [, t]) => n + t.count, 0);
    const cells = busy.map(([name, t]) => `${name}${t.count > 1 ? `×${t.count}` : ''} ${(t.cpuMs / 1000).toFixed(2)}`);
    console.log(`  ${comm.padEnd(16)} ${[...cells, `${idle} idle`].join(', ')}`);
  }
}
