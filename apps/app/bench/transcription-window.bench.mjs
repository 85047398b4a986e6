// Transcribing an audio file from the device in the real window (the automation build under Xvfb,
// driven through WebKitWebDriver), as a user does it: the library's add dialog, "Open from device",
// a 10 s WAV (a tune made with Debian's sox), until the transcribed piece is open.
//
//   node apps/app/bench/transcription-window.bench.mjs [imports]   (needs the pages and the automation build)
//   KEYLOFT_AUTOMATION_BIN=<other build's keyloft> picks the program; BASELINE_BIN=<other build's
//   keyloft> runs that build too, beside this one in every round, its lines marked "[baseline]".
//   ROUNDS=3 repeats everything on fresh profiles (first imports are what a new user meets).
//
// For each Basic Pitch engine, one run of the program from a fresh profile imports `imports`
// (default 5) different files in a row, and another fresh run cancels a first import of a minute of
// audio 1 s after the file is picked. Printed per engine:
// - per import, the longest gap between two frames the page drew from the file's choice to the
//   opened piece ("longest frame gap: N ms"), from the page's animation-frame times;
// - for the cancelled import, the time from the click on Cancel to the first frame drawn after
//   the dialog let go ("cancel answered: N ms"), the longest frame gap within the next 2 s and the
//   web process's CPU time in those 2 s (an engine still running shows there);
// - the time from choosing the file to the opened piece of the first import against the second
//   (the first one includes preparing the engine), and how long each progress text was shown in
//   the first import, and the page's step marks (runtime fetched, session made, each network
//   window...) of the first and second import, to say where the time goes; the web process's CPU
//   time per import beside them, since wall-clock figures swell on a loaded machine;
// - the web process's resident memory after the first and after the last import (each read after
//   2 s idle), so an engine that keeps what it used shows as growth.
// Prints figures; nothing is asserted.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { WindowSession } from '../native/tests/window/harness.mjs';
import { cpuSeconds, rssMb } from './proc-stats.mjs';

const IMPORTS = Math.max(2, Number(process.argv[2] ?? 5));
const ENGINES = (process.env.ENGINES ?? 'basic-pitch-ort,basic-pitch-tfjs').split(',');
const SECONDS = 10;
const IDLE_MS = 2000;
// DIRECT=1 hands the file's bytes to the file field, without "Open from device" (which starts
// getting the engine ready).
const DIRECT = process.env.DIRECT === '1';
// PICK_DELAY_MS=2000 waits that long between "Open from device" and the file, as a person picking
// a file in the dialog does (default: at once).
const PICK_DELAY_MS = Number(process.env.PICK_DELAY_MS ?? 0);
const ROUNDS = Math.max(1, Number(process.env.ROUNDS ?? 1));
const BUILDS = [['', undefined], ...(process.env.BASELINE_BIN ? [['[baseline] ', process.env.BASELINE_BIN]] : [])];
const CANCEL_AFTER_MS = 1000;
const AFTER_MS = 3000;

// A tune of 1 s plucked notes, transposed by `shift` semitones so each import is a file of its own.
function makeTune(dir, shift) {
  const notes = [60, 62, 64, 65, 67, 69, 71, 72, 67, 64].slice(0, SECONDS);
  const parts = notes.map((n, i) => {
    const file = join(dir, `n${shift}-${i}.wav`);
    const hz = (440 * 2 ** ((n + shift - 69) / 12)).toFixed(2);
    execFileSync('sox', [
      '-D',
      '-n',
      '-r',
      '44100',
      '-c',
      '1',
      '-b',
      '16',
      file,
      'synth',
      '1',
      'pluck',
      hz,
      'vol',
      '0.6'
    ]);
    return file;
  });
  const out = join(dir, `tune-${shift}.wav`);
  execFileSync('sox', [...parts, out]);
  return out;
}

// Runs in the page: waits for a file to be chosen in the add dialog's file field (from the file
// field, or handed in as bytes when `base64` is given) and records each progress text with the
// time it appeared, until the dialog has closed on the opened piece. Times count from the choice.
const IMPORT = `
  const [base64, name, limitMs] = args;
  const AFTER_MS = ${AFTER_MS};
  const input = document.querySelector('input.file[type=file]');
  if (!input) throw new Error('no file field');
  const stages = [];
  const status = () => document.querySelector('.amt-progress [role=status]')?.textContent.trim() ?? null;
  const chosen = new Promise((ok) => input.addEventListener('change', () => ok(performance.now()), { capture: true, once: true }));
  if (base64) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name, { type: 'audio/wav' }));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }
  const started = await chosen;
  let lastFrame = started;
  let longestGap = 0;
  const longGaps = [];
  const gap = (frame) => {
    if (frame - lastFrame > 100) longGaps.push([lastFrame - started, frame - lastFrame]);
    longestGap = Math.max(longestGap, frame - lastFrame);
    lastFrame = frame;
  };
  await new Promise((done, fail) => {
    const look = (frame) => {
      const now = performance.now();
      if (frame !== undefined) gap(frame);
      const text = status();
      const stage = text?.replace(/\\s*\\d+%.*$/, '').replace(/\\s*·.*$/, '') ?? null;
      if (stage && stages.at(-1)?.[0] !== stage) stages.push([stage, now - started]);
      const error = document.querySelector('[role=dialog] [role=alert]')?.textContent.trim();
      if (error) return fail(new Error(error));
      if (!document.querySelector('[role=dialog]')) return done();
      if (now - started > limitMs) return fail(new Error('not opened in time; last text: ' + text));
      requestAnimationFrame(look);
    };
    look();
  });
  // Two more frames: the opened piece drawn.
  for (let i = 0; i < 2; i++) gap(await new Promise((r) => requestAnimationFrame(r)));
  const ms = performance.now() - started;
  // The opened piece's first seconds, in which the engine may get ready for the next file.
  let after = 0;
  for (let last = performance.now(), end = last + AFTER_MS; last < end; ) {
    const frame = await new Promise((r) => requestAnimationFrame(r));
    after = Math.max(after, frame - last);
    last = frame;
  }
  const steps = performance.getEntriesByType('mark').filter((m) => m.name.startsWith('keyloft.amt.'))
    .map((m) => [m.name.slice('keyloft.amt.'.length), m.startTime - started]);
  return { ms, stages, steps, longestGap, longGaps, after, meta: document.querySelector('.brand .meta')?.textContent.trim() ?? '' };`;

// Runs in the page: waits for the file's choice, clicks Cancel afterMs later, and times the
// first frame drawn once the dialog has let go, then records frame gaps for 2 s more.
const CANCEL = `
  const [afterMs] = args;
  const input = document.querySelector('input.file[type=file]');
  if (!input) throw new Error('no file field');
  await new Promise((ok) => input.addEventListener('change', ok, { capture: true, once: true }));
  await new Promise((r) => setTimeout(r, afterMs));
  const button = [...document.querySelectorAll('.amt-progress button')].find((b) => b.textContent.trim() === 'Cancel');
  if (!button) throw new Error('no Cancel button; status: ' + document.querySelector('.amt-progress')?.textContent.trim());
  const clicked = performance.now();
  button.click();
  let answered = null;
  let last = null;
  let longestGap = 0;
  await new Promise((done) => {
    const step = (frame) => {
      if (answered === null && !document.querySelector('.amt-progress [role=status]')) answered = frame - clicked;
      if (last !== null) longestGap = Math.max(longestGap, frame - last);
      last = frame;
      if (frame - clicked < 2000 || answered === null) requestAnimationFrame(step);
      else done();
    };
    requestAnimationFrame(step);
  });
  return { answered, longestGap };`;

/**
 * "Open from device", then the file handed to the file field through WebDriver (under automation
 * the window shows no file chooser): a user who picks the file at once.
 */
async function chooseFile(app, path) {
  await app.clickXPath("//div[@role='dialog']//button[contains(., 'Open from device')]");
  if (PICK_DELAY_MS > 0) await new Promise((r) => setTimeout(r, PICK_DELAY_MS));
  await app.type('input.file[type=file]', path);
}

// Starts an async function body in the page; `answerOf` polls for its answer (an import outlasts
// one WebDriver step).
async function startInPage(app, body, args) {
  await app.script(
    `window.benchOut = null;
     (async (args) => { ${body} })(arguments[0]).then(
       (value) => (window.benchOut = { value }),
       (e) => (window.benchOut = { error: String((e && e.message) || e) }));
     return true;`,
    args
  );
}
const answerOf = (app) => app.waitFor(() => app.script('return window.benchOut'), 300_000, 100);

/** A fresh profile on the library page with the engine chosen. */
async function startOnLibrary(engine, binary) {
  const app = await WindowSession.start(binary ? { binary } : {});
  const ready = () => app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
  await ready();
  await app.script(
    'localStorage.setItem("keyloft.settings", arguments[0]); location.reload(); return true',
    JSON.stringify({ mode: 'library', amtEngine: engine })
  );
  await ready();
  return app;
}

const webPidOf = (app) => app.processes().find((p) => p.comm.startsWith('WebKitWebProces'))?.pid;

/** A first import cancelled 1 s after the file is picked. */
async function cancelEngine(engine, file, binary) {
  const app = await startOnLibrary(engine, binary);
  try {
    await app.waitFor(() => app.script('return !!document.querySelector(".fab")'), 30_000);
    await app.script('document.querySelector(".fab").click(); return true');
    await app.waitFor(() => app.script('return !!document.querySelector("input.file[type=file]")'));
    await startInPage(app, CANCEL, [CANCEL_AFTER_MS]);
    await chooseFile(app, file);
    const got = await answerOf(app);
    if (got.error) throw new Error(`${engine}, cancel: ${got.error}`);
    const cpuBefore = cpuSeconds(webPidOf(app));
    await new Promise((r) => setTimeout(r, 2000));
    return { ...got.value, cpuAfter: cpuSeconds(webPidOf(app)) - cpuBefore };
  } finally {
    await app.stop();
  }
}

async function runEngine(engine, files, binary) {
  const app = await startOnLibrary(engine, binary);
  try {
    const webPid = () => webPidOf(app);
    const runs = [];
    for (const [i, file] of files.entries()) {
      await app.waitFor(() => app.script('return !!document.querySelector(".fab")'), 30_000);
      await app.script('document.querySelector(".fab").click(); return true');
      await app.waitFor(() => app.script('return !!document.querySelector("input.file[type=file]")'));
      const bytes = DIRECT ? readFileSync(file).toString('base64') : null;
      await app.script('performance.clearMarks(); return true');
      const cpuBefore = cpuSeconds(webPid());
      await startInPage(app, IMPORT, [bytes, `tune ${i + 1}.wav`, 300_000]);
      if (!DIRECT) await chooseFile(app, file);
      const got = await answerOf(app);
      if (got.error) throw new Error(`${engine}, import ${i + 1}: ${got.error}`);
      const cpu = cpuSeconds(webPid()) - cpuBefore;
      await new Promise((r) => setTimeout(r, IDLE_MS));
      runs.push({ ...got.value, cpu, rss: rssMb(webPid()) });
      // Back to the library for the next file, as a user goes.
      await app.clickXPath("//*[contains(@class, 'modes')]//button[normalize-space(.) = 'Library']");
    }
    return runs;
  } finally {
    await app.stop();
  }
}

const f0 = (n) => n.toFixed(0);
// The page's step marks, repeated ones (one per network window) shown as a list.
function stepsText(steps) {
  const byName = new Map();
  for (const [name, at] of steps) byName.set(name, [...(byName.get(name) ?? []), f0(at)]);
  return [...byName].map(([name, ats]) => `${name} ${ats.join('/')}`).join(', ');
}
function report(name, runs) {
  const [first, second] = runs;
  console.log(
    `${name}: first import ${f0(first.ms)} ms, second ${f0(second.ms)} ms (first/second ${(first.ms / second.ms).toFixed(2)}); ` +
      `all: ${runs.map((r) => f0(r.ms)).join(', ')} ms; later imports ${(SECONDS / (Math.max(...runs.slice(1).map((r) => r.ms)) / 1000)).toFixed(1)}x real time at worst; ` +
      `web process CPU ${runs.map((r) => r.cpu.toFixed(1)).join(', ')} s; opened "${first.meta}"`
  );
  for (const [i, run] of runs.entries()) {
    const where = run.longGaps.map(([at, ms]) => `${f0(ms)} ms from ${f0(at)} ms`).join(', ');
    console.log(
      `  import ${i + 1}: longest frame gap: ${f0(run.longestGap)} ms${where ? ` (over 100 ms: ${where})` : ''}; ` +
        `in the ${AFTER_MS / 1000} s after: ${f0(run.after)} ms`
    );
  }
  const spans = first.stages.map(([text, at], i) => `"${text}" ${f0((first.stages[i + 1]?.[1] ?? first.ms) - at)} ms`);
  console.log(`  first import, shown for: ${spans.join(', ')}`);
  for (const [n, run] of [first, second].entries())
    console.log(`  import ${n + 1}, steps at (ms from the choice): ${stepsText(run.steps)}`);
  console.log(
    `  web process RSS after import 1: ${f0(first.rss)} MB, after import ${runs.length}: ${f0(runs.at(-1).rss)} MB ` +
      `(${(((runs.at(-1).rss - first.rss) / first.rss) * 100).toFixed(1)} %); each: ${runs.map((r) => f0(r.rss)).join(', ')} MB`
  );
}

const dir = mkdtempSync(join(tmpdir(), 'keyloft-transcription-bench-'));
try {
  const files = Array.from({ length: IMPORTS }, (_, i) => makeTune(dir, i));
  // The cancelled import takes a minute of audio, so that it still runs when Cancel is clicked.
  const minute = join(dir, 'minute.wav');
  execFileSync('sox', [...Array.from({ length: 6 }, (_, i) => files[i % files.length]), minute]);
  console.log(`start: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
  if (PICK_DELAY_MS > 0 && !DIRECT) console.log(`file picked ${PICK_DELAY_MS} ms after "Open from device"`);
  for (let round = 1; round <= ROUNDS; round++) {
    if (ROUNDS > 1) console.log(`round ${round} of ${ROUNDS}`);
    for (const engine of ENGINES) {
      for (const [mark, binary] of BUILDS) {
        const runs = await runEngine(engine, files, binary).catch((e) => {
          console.log(`${mark}${e.message}`);
          return null;
        });
        if (runs) report(`${mark}${engine}`, runs);
        const cancelled = await cancelEngine(engine, minute, binary).catch((e) => {
          console.log(`${mark}${e.message}`);
          return null;
        });
        if (cancelled)
          console.log(
            `  ${mark}${engine}: cancel answered: ${cancelled.answered === null ? 'never' : f0(cancelled.answered)} ms ` +
              `(Cancel clicked ${CANCEL_AFTER_MS} ms after the pick); longest frame gap in the 2 s after: ` +
              `${f0(cancelled.longestGap)} ms; web process CPU in the 2 s after: ${cancelled.cpuAfter.toFixed(2)} s`
          );
      }
    }
  }
  console.log(`end: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
