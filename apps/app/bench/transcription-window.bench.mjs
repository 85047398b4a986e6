// Transcribing an audio file from the device in the real window (the automation build under Xvfb,
// driven through WebKitWebDriver), as a user does it: the library's add dialog, "Open from device",
// a 10 s WAV (a tune made with Debian's sox), until the transcribed piece is open.
//
//   node apps/app/bench/transcription-window.bench.mjs [imports]   (needs the pages and the automation build)
//
// For each Basic Pitch engine, one run of the program from a fresh profile imports `imports`
// (default 5) different files in a row. Printed per engine:
// - the time from choosing the file to the opened piece of the first import against the second
//   (the first one includes preparing the engine), and how long each progress text was shown in
//   the first import, with the page's fetches of the engine files, to say where the time goes;
// - the web process's resident memory after the first and after the last import (each read after
//   2 s idle), so an engine that keeps what it used shows as growth.
// Prints figures; nothing is asserted.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { WindowSession } from '../native/tests/window/harness.mjs';

const IMPORTS = Math.max(2, Number(process.argv[2] ?? 5));
const ENGINES = (process.env.ENGINES ?? 'basic-pitch-ort,basic-pitch-tfjs').split(',');
const SECONDS = 10;
const IDLE_MS = 2000;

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

function rssMb(pid) {
  try {
    const kb = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];
    return kb ? Number(kb) / 1024 : NaN;
  } catch {
    return NaN;
  }
}

// Runs in the page: chooses the file in the add dialog's file field and records each progress
// text with the time it appeared, until the dialog has closed on the opened piece.
const IMPORT = `
  const [base64, name, limitMs] = args;
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const input = document.querySelector('input.file[type=file]');
  if (!input) throw new Error('no file field');
  const transfer = new DataTransfer();
  transfer.items.add(new File([bytes], name, { type: 'audio/wav' }));
  const stages = [];
  const status = () => document.querySelector('.amt-progress [role=status]')?.textContent.trim() ?? null;
  const started = performance.now();
  const resourcesBefore = performance.getEntriesByType('resource').length;
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  await new Promise((done, fail) => {
    const look = () => {
      const now = performance.now();
      const text = status();
      const stage = text?.replace(/\\s*\\d+%.*$/, '').replace(/\\s*·.*$/, '') ?? null;
      if (stage && stages.at(-1)?.[0] !== stage) stages.push([stage, now - started]);
      const error = document.querySelector('[role=dialog] .error, [role=dialog] [role=alert]')?.textContent.trim();
      if (error) return fail(new Error(error));
      if (!document.querySelector('[role=dialog]')) return done();
      if (now - started > limitMs) return fail(new Error('not opened in time; last text: ' + text));
      requestAnimationFrame(look);
    };
    look();
  });
  const ms = performance.now() - started;
  const fetched = performance
    .getEntriesByType('resource')
    .slice(resourcesBefore)
    .map((e) => [e.name.replace(/^[a-z]+:\\/\\/[^/]*/, ''), e.duration]);
  return { ms, stages, fetched, meta: document.querySelector('.brand .meta')?.textContent.trim() ?? '' };`;

// Starts an async function body in the page and polls for its answer: an import outlasts one
// WebDriver step.
async function inPage(app, body, args) {
  await app.script(
    `window.benchOut = null;
     (async (args) => { ${body} })(arguments[0]).then(
       (value) => (window.benchOut = { value }),
       (e) => (window.benchOut = { error: String((e && e.message) || e) }));
     return true;`,
    args
  );
  return app.waitFor(() => app.script('return window.benchOut'), 300_000, 100);
}

async function runEngine(engine, files) {
  const app = await WindowSession.start();
  try {
    const ready = () => app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
    await ready();
    await app.script(
      'localStorage.setItem("keyloft.settings", arguments[0]); location.reload(); return true',
      JSON.stringify({ mode: 'library', amtEngine: engine })
    );
    await ready();
    const webPid = () => app.processes().find((p) => p.comm.startsWith('WebKitWebProces'))?.pid;
    const runs = [];
    for (const [i, file] of files.entries()) {
      await app.waitFor(() => app.script('return !!document.querySelector(".fab")'), 30_000);
      await app.script('document.querySelector(".fab").click(); return true');
      await app.waitFor(() => app.script('return !!document.querySelector("input.file[type=file]")'));
      const got = await inPage(app, IMPORT, [readFileSync(file).toString('base64'), `tune ${i + 1}.wav`, 300_000]);
      if (got.error) throw new Error(`${engine}, import ${i + 1}: ${got.error}`);
      await new Promise((r) => setTimeout(r, IDLE_MS));
      runs.push({ ...got.value, rss: rssMb(webPid()) });
      // Back to the library for the next file, as a user goes.
      await app.clickXPath("//*[contains(@class, 'modes')]//button[normalize-space(.) = 'Library']");
    }
    return runs;
  } finally {
    await app.stop();
  }
}

const f0 = (n) => n.toFixed(0);
const dir = mkdtempSync(join(tmpdir(), 'keyloft-transcription-bench-'));
try {
  const files = Array.from({ length: IMPORTS }, (_, i) => makeTune(dir, i));
  console.log(`start: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
  for (const engine of ENGINES) {
    const runs = await runEngine(engine, files).catch((e) => {
      console.log(e.message);
      return null;
    });
    if (!runs) continue;
    const [first, second] = runs;
    console.log(
      `${engine}: first import ${f0(first.ms)} ms, second ${f0(second.ms)} ms (first/second ${(first.ms / second.ms).toFixed(2)}); ` +
        `all: ${runs.map((r) => f0(r.ms)).join(', ')} ms; opened "${first.meta}"`
    );
    const spans = first.stages.map(
      ([text, at], i) => `"${text}" ${f0((first.stages[i + 1]?.[1] ?? first.ms) - at)} ms`
    );
    console.log(`  first import, shown for: ${spans.join(', ')}`);
    const files1 = first.fetched.filter(([, ms]) => ms >= 1).map(([name, ms]) => `${name} ${f0(ms)} ms`);
    if (files1.length) console.log(`  first import, fetched: ${files1.join(', ')}`);
    console.log(
      `  web process RSS after import 1: ${f0(first.rss)} MB, after import ${runs.length}: ${f0(runs.at(-1).rss)} MB ` +
        `(${(((runs.at(-1).rss - first.rss) / first.rss) * 100).toFixed(1)} %); each: ${runs.map((r) => f0(r.rss)).join(', ')} MB`
    );
  }
  console.log(`end: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
