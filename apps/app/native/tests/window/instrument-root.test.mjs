// The instrument through the real root page in the window, against our fake BlueZ on a private
// bus, each walk from a fresh profile: the phone toolbar's connect button opens the sheet, the
// scan lists the piano first and the button's icon follows the connection, a remote drop shows
// the lost connection and the next start reconnects with its toast; a piano note is judged in
// learn "midi" while the file's first note is written to the piano; a piano note is recorded
// in free play. Screenshots of the phone toolbar and the sheet go to KEYLOFT_SHOTS_DIR when set.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';
import { MIDI_CHAR, PIANO, startFakePiano } from './instrument-window.mjs';

const shots = process.env.KEYLOFT_SHOTS_DIR;
const NOTE_ON_60 = [0x80, 0x80, 0x90, 60, 100];
const NOTE_OFF_60 = [0x80, 0x80, 0x80, 60, 0];

/** A fresh profile (or `home` again) on the fake piano's bus, with `settings` stored before the first view. */
async function rootWindow(bluez, { home, settings, query = '' } = {}) {
  const app = await WindowSession.start({ home, env: { DBUS_SYSTEM_BUS_ADDRESS: bluez.address } });
  if (settings || query) {
    if (query) await app.request('POST', app.session('/window/rect'), { width: 420, height: 760 });
    await app.script(
      `${settings ? `localStorage.setItem("keyloft.settings", ${JSON.stringify(JSON.stringify(settings))});` : ''}
       window.__before = true; location.href = "/${query}"; return true`
    );
  }
  await app.waitFor(() => app.script('return !window.__before && document.querySelector("#app")?.dataset.ready === "1"'));
  return app;
}

const text = (app, css) => app.script(`return document.querySelector(${JSON.stringify(css)})?.textContent.trim() ?? null`);
const rowTitles = (app, scope) =>
  app.script(
    `return [...document.querySelectorAll(${JSON.stringify(`${scope} .devices .device .shell-list-row__title`)})].map((e) => e.textContent)`
  );
const writes = async (bluez) => (await bluez.cmd({ op: 'log' })).log.filter((l) => l.startsWith('WriteValue'));

/** Connects the first row of the panel in `scope` once the scan lists two devices; gives the titles. */
async function connectFirstRow(app, scope) {
  await app.waitFor(async () => (await rowTitles(app, scope)).length >= 2);
  const titles = await rowTitles(app, scope);
  await app.click(`${scope} .devices .device`);
  return titles;
}

async function shot(app, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  // The window's picture lags the page on a busy machine.
  await new Promise((r) => setTimeout(r, 1500));
  writeFileSync(join(shots, `${name}.png`), Buffer.from(await app.screenshot(), 'base64'));
}

describe('phone connect button, remote drop and the next start', { timeout: 240_000 }, () => {
  let bluez, dir, app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'keyloft-instrument-root-'));
    bluez = await startFakePiano(dir);
  });
  after(async () => {
    await app?.stop();
    bluez?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  const button = (what) => app.script(`return document.querySelector('.connect-chrome')?.${what} ?? null`);

  test('the button opens the sheet, the piano connects, a drop is shown, the next start reconnects', async () => {
    app = await rootWindow(bluez, { settings: { theme: 'dark', mode: 'free' }, query: '?ui=mobile' });
    await shot(app, 'dark-mobile-toolbar-connect');
    if (shots) {
      await app.click('.connect-chrome');
      await app.waitFor(async () => (await rowTitles(app, '[role=dialog]')).length >= 2);
      await shot(app, 'dark-mobile-sheet-scanned');
    }
    await app.script('localStorage.setItem("keyloft.settings", JSON.stringify({ theme: "light", mode: "free" })); window.__before = true; location.reload(); return true');
    await app.waitFor(() => app.script('return !window.__before && document.documentElement.dataset.theme === "light" && document.querySelector("#app")?.dataset.ready === "1"'));
    await shot(app, 'light-mobile-toolbar-connect');
    assert.equal(await button('getAttribute("aria-label")'), 'Connect');
    assert.equal(await button('querySelector(".conn-icon").classList.contains("connected")'), false);

    await app.click('.connect-chrome');
    await app.waitFor(() => app.script('return !!document.querySelector("[role=dialog] .midi-connect.sheet-body")'));
    assert.deepEqual(await connectFirstRow(app, '[role=dialog]'), ['Piano', 'Speaker']);
    await app.waitFor(async () => (await button('getAttribute("aria-label")')) === 'Connected');
    assert.equal(await button('querySelector(".conn-icon").classList.contains("connected")'), true);
    await shot(app, 'light-mobile-sheet-connected');
    await app.click('[role=dialog] button[aria-label="Close"]');
    await app.waitFor(() => app.script('return !document.querySelector("[role=dialog]")'));
    await shot(app, 'light-mobile-toolbar-connected');

    await bluez.cmd({ op: 'drop', address: PIANO });
    await app.waitFor(async () => (await text(app, '.toast')) === 'Connection lost');
    await app.waitFor(async () => (await button('getAttribute("aria-label")')) === 'Connect');
    assert.equal(await button('querySelector(".conn-icon").classList.contains("connected")'), false);

    // The program ends as a user closes it; the next start has the same profile.
    const { home } = app;
    await app.closeWindow();
    await app.stop({ keepHome: true });
    app = await rootWindow(bluez, { home });
    await app.waitFor(async () => (await text(app, '.toast')) === 'Connected to Piano');
    await app.waitFor(async () => /· connected/.test(await text(app, '.midi-toggle')));
  });
});

describe('a piano note in learn "midi", and the file written to the piano', { timeout: 240_000 }, () => {
  let bluez, dir, app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'keyloft-instrument-root-'));
    bluez = await startFakePiano(dir);
    app = await rootWindow(bluez, {
      settings: { mode: 'learn', learnSubmode: 'midi', playback: { waitForKeys: true, hearMidiFile: true } }
    });
  });
  after(async () => {
    await app?.stop();
    bluez?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  const playhead = () => app.script('return document.querySelector(".roll")?.getAttribute("aria-label")');
  const clickNamed = (name) =>
    app.waitFor(() =>
      app.script(
        `const b = [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === arguments[0]);
         if (!b) return false; b.click(); return true`,
        name
      )
    );

  test('the hold at the first note is released by the piano, and the note goes to the piano as a command', async () => {
    await app.click('.midi-toggle');
    assert.deepEqual(await connectFirstRow(app, '.midi-connect'), ['Piano', 'Speaker']);
    await app.waitFor(async () => /· connected/.test(await text(app, '.midi-toggle')));

    await clickNamed('Play');
    await app.waitFor(() => app.script('return document.body.textContent.includes("Press the highlighted keys to continue")'));
    assert.match(await playhead(), /playhead at 0\.00s$/);
    // The file's first note (60) sounds on the piano: written without response, timestamp 0.
    await app.waitFor(async () => (await writes(bluez)).some((l) => l.endsWith(`${JSON.stringify(NOTE_ON_60).replaceAll(',', ', ')} command`)));
    // A screen key does not release the hold; the piano's key does.
    await app.script('const k = document.querySelector(\'[data-midi="60"]\'); k.dispatchEvent(new PointerEvent("pointerdown", { pointerId: 1, bubbles: true, isPrimary: true })); k.dispatchEvent(new PointerEvent("pointerup", { pointerId: 1, bubbles: true, isPrimary: true })); return true');
    await new Promise((r) => setTimeout(r, 400));
    assert.match(await playhead(), /playhead at 0\.00s$/);
    await bluez.cmd({ op: 'notify', address: PIANO, characteristic: MIDI_CHAR, value: NOTE_ON_60 });
    await app.waitFor(async () => !/playhead at 0\.00s$/.test(await playhead()));
    await bluez.cmd({ op: 'notify', address: PIANO, characteristic: MIDI_CHAR, value: NOTE_OFF_60 });
    await clickNamed('Pause');
    await app.waitFor(async () => /^Session summary — /.test(await text(app, '[data-testid="score-line"]')));
    assert.match(await text(app, '[data-testid="score-line"]'), /Correct 1 · /);
  });
});

describe('a piano note recorded in free play', { timeout: 240_000 }, () => {
  let bluez, dir, app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'keyloft-instrument-root-'));
    bluez = await startFakePiano(dir);
    app = await rootWindow(bluez, { settings: { mode: 'free' } });
  });
  after(async () => {
    await app?.stop();
    bluez?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  const invoke = (cmd, args = {}) =>
    app.run(`return await window.__KEYLOFT_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

  test('record, a note from the piano, stop: the stored take holds it', async () => {
    await app.click('.midi-toggle');
    await connectFirstRow(app, '.midi-connect');
    await app.waitFor(async () => /· connected/.test(await text(app, '.midi-toggle')));
    // The panel is a dialog over the page: closed as a user closes it, before recording.
    await app.click('[role=dialog] button[aria-label="Close"]');
    await app.waitFor(() => app.script('return !document.querySelector("[role=dialog]")'));
    await app.click('.record-start');
    await app.waitFor(async () => (await text(app, '.rec')) === 'REC');
    await bluez.cmd({ op: 'notify', address: PIANO, characteristic: MIDI_CHAR, value: NOTE_ON_60 });
    await new Promise((r) => setTimeout(r, 300));
    await bluez.cmd({ op: 'notify', address: PIANO, characteristic: MIDI_CHAR, value: NOTE_OFF_60 });
    await new Promise((r) => setTimeout(r, 100));
    await app.click('.record-stop');
    await app.waitFor(() => app.script('return !!document.querySelector(".learn-midi .stage")'));

    const items = (await invoke('library_list_saved')).value.items.filter((i) => i.source === 'recorded');
    assert.equal(items.length, 1, JSON.stringify(items));
    const opened = await invoke('library_open_saved', { source: 'recorded', id: items[0].id });
    const bytes = [...Buffer.from(opened.value.base64, 'base64')];
    // One note-on: pitch 60 at the piano's velocity.
    const noteOns = bytes.flatMap((b, i) => ((b & 0xf0) === 0x90 && bytes[i + 2] > 0 && bytes[i + 1] < 128 ? [[bytes[i + 1], bytes[i + 2]]] : []));
    assert.deepEqual(noteOns, [[60, 100]]);
  });
});
