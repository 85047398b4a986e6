// The root page in the real window, each walk from a fresh profile: the demo piece in the
// header at start, a free-play take stored in the saved library (and kept when the store
// fails), the mode buttons and tabs with the back action, and what a reload keeps.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WindowSession, alsaToFile } from './harness.mjs';

const invoke = (app, cmd, args = {}) =>
  app.run(`return await window.__KEYLOFT_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

async function freshWindow() {
  const dir = mkdtempSync(join(tmpdir(), 'keyloft-root-'));
  const app = await WindowSession.start({ env: alsaToFile(dir) });
  return { app, dir };
}

const ready = (app) => app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
const text = (app, css) => app.script(`return document.querySelector(${JSON.stringify(css)})?.textContent.trim() ?? null`);
const buttonByText = (scope, label) =>
  `[...document.querySelectorAll(${JSON.stringify(scope)})].find((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
const press = (app, scope, label) => app.script(`${buttonByText(scope, label)}.click(); return true`);
const pressed = (app, scope) =>
  app.script(`return [...document.querySelectorAll(${JSON.stringify(scope)})].filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.textContent.trim())`);

describe('start', { timeout: 120_000 }, () => {
  let app, dir;
  before(async () => ({ app, dir } = await freshWindow()));
  after(async () => {
    await app?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('the header names the demo piece with its tempo and length', async () => {
    await ready(app);
    await app.waitFor(async () => (await text(app, '.brand .meta')) === 'simple.mid · 120 BPM · 0.00s / 2.40s');
    assert.deepEqual(await pressed(app, '.brand .modes button'), ['Learn']);
    assert.deepEqual(await pressed(app, '.brand .submodes button'), ['MIDI']);
  });
});

describe('free play recording', { timeout: 180_000 }, () => {
  let app, dir;
  before(async () => ({ app, dir } = await freshWindow()));
  after(async () => {
    await app?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  const recorded = async () => {
    const list = await invoke(app, 'library_list_saved');
    assert.ok(Array.isArray(list.value?.items), JSON.stringify(list));
    return list.value.items.filter((item) => item.source === 'recorded');
  };

  async function playTake(pitches) {
    await app.click('.record-start');
    await app.waitFor(async () => (await text(app, '.rec')) === 'REC');
    for (const p of pitches) {
      await app.click(`.free .key[data-midi="${p}"]`);
      await new Promise((r) => setTimeout(r, 120));
    }
    await app.click('.record-stop');
  }

  test('a take of screen keys is stored in the library and opened for practice', async () => {
    await ready(app);
    await press(app, '.brand .modes button', 'Free');
    await app.waitFor(() => app.script('return !!document.querySelector("section.free")'));
    assert.equal(await text(app, '.beauty'), 'Beauty 50 · neutral');
    await playTake([60, 64, 67]);
    await app.waitFor(async () => (await pressed(app, '.brand .modes button'))[0] === 'Learn');
    const items = await recorded();
    assert.equal(items.length, 1, JSON.stringify(items));
    assert.match(items[0].title, /^Recording \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    // The take opens under its title, not the file name made from it.
    const meta = await text(app, '.brand .meta');
    assert.ok(meta.startsWith(`${items[0].title} · `), meta);
    const stage = await app.script('return !!document.querySelector(".learn-midi .stage")');
    assert.ok(stage, 'the learn view shows the playback stage');
  });

  test('a take whose store fails is kept with a notice, and stored on try again', async () => {
    await press(app, '.brand .modes button', 'Free');
    await app.waitFor(() => app.script('return !!document.querySelector("section.free")'));
    // The library's folder cannot be made while a plain file stands in its place.
    const root = join(app.home, 'cache', 'com.keyloft.app', 'midi-saved');
    rmSync(root, { recursive: true, force: true });
    writeFileSync(root, 'not a folder');
    await playTake([62, 65]);
    await app.waitFor(() => app.script('return !!document.querySelector(".save-failed[role=alert]")'));
    await app.waitFor(async () => (await text(app, '.toast')) === 'Could not save the recording');
    assert.ok(await app.script('return !!document.querySelector("section.free")'), 'still in free play');
    rmSync(root, { force: true });
    mkdirSync(root);
    await app.click('.record-retry');
    await app.waitFor(async () => (await pressed(app, '.brand .modes button'))[0] === 'Learn');
    const items = await recorded();
    assert.equal(items.length, 1, JSON.stringify(items));
    assert.ok((await text(app, '.brand .meta')).startsWith(`${items[0].title} · `));
  });
});

describe('mode switching', { timeout: 180_000 }, () => {
  let app, dir;
  before(async () => ({ app, dir } = await freshWindow()));
  after(async () => {
    await app?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  const stored = async () => JSON.parse(await app.script('return localStorage.getItem("keyloft.settings")'));

  test('the desktop mode buttons switch in their order and store the mode', async () => {
    await ready(app);
    const labels = await app.script('return [...document.querySelectorAll(".brand .modes button")].map((b) => b.textContent.trim())');
    assert.deepEqual(labels, ['Learn', 'Free', 'Library', 'Search']);
    for (const [label, mode] of [['Free', 'free'], ['Library', 'library'], ['Search', 'search'], ['Learn', 'learn']]) {
      await press(app, '.brand .modes button', label);
      await app.waitFor(async () => (await pressed(app, '.brand .modes button'))[0] === label);
      assert.equal((await stored()).mode, mode);
    }
    await press(app, '.brand .submodes button', 'Chords');
    await app.waitFor(async () => (await text(app, '.brand .meta')) === 'Play all highlighted keys');
    assert.equal((await stored()).learnSubmode, 'chords');
  });

  test('a reload keeps the stored mode and settings', async () => {
    await press(app, '.brand .modes button', 'Library');
    await app.script('const s = JSON.parse(localStorage.getItem("keyloft.settings")); s.theme = "dark"; localStorage.setItem("keyloft.settings", JSON.stringify(s)); location.reload(); return true');
    await app.waitFor(() => app.script('return document.documentElement.dataset.theme === "dark"'));
    await ready(app);
    assert.deepEqual(await pressed(app, '.brand .modes button'), ['Library']);
    assert.equal(await app.script('return document.documentElement.dataset.theme'), 'dark');
    const s = await stored();
    assert.deepEqual([s.mode, s.learnSubmode, s.theme], ['library', 'chords', 'dark']);
  });

  test('on the phone form the tabs switch in their order and the back action returns to the learn hub', async () => {
    // Held upright: a phone held sideways hides the tabs on the practice screens.
    await app.request('POST', app.session('/window/rect'), { width: 420, height: 760 });
    await app.script('location.href = "/?ui=mobile"; return true');
    await app.waitFor(() => app.script('return location.search === "?ui=mobile" && !!document.querySelector(".tab-bar .tab")'));
    await ready(app);
    const tabs = await app.script('return [...document.querySelectorAll(".tab-bar .tab .tab-label")].map((t) => t.textContent)');
    assert.deepEqual(tabs, ['Learn', 'Free', 'Library', 'Search']);
    const current = () => app.script('return document.querySelector(".tab[aria-current=page] .tab-label")?.textContent ?? null');
    for (const label of ['Learn', 'Free', 'Library', 'Search', 'Learn']) {
      await app.script(`[...document.querySelectorAll(".tab")].find((t) => t.textContent.trim() === ${JSON.stringify(label)}).click(); return true`);
      await app.waitFor(async () => (await current()) === label);
      assert.equal(await text(app, '.phone-title'), label);
    }
    // Learn opens on the hub; a learn view has the back action to it.
    await app.waitFor(() => app.script('return !!document.querySelector("section.learn-hub")'));
    await press(app, 'section.learn-hub button', 'Notes');
    await app.waitFor(async () => (await text(app, '.brand .meta')) === null || !(await app.script('return !!document.querySelector("section.learn-hub")')));
    await app.click('.phone-meta button');
    await app.waitFor(() => app.script('return !!document.querySelector("section.learn-hub")'));
    assert.equal((await stored()).learnSubmode, 'notes');
  });
});

describe('language', { timeout: 180_000 }, () => {
  let app, dir;
  before(async () => ({ app, dir } = await freshWindow()));
  after(async () => {
    await app?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('choosing Russian declares it on the document, also after a reload', async () => {
    await ready(app);
    assert.equal(await app.script('return document.documentElement.lang'), 'en');
    await app.click('button.settings-entry');
    await app.waitFor(() => app.script('return !!document.querySelector("#settings-nav-appearance")'));
    await app.click('#settings-nav-appearance');
    await app.waitFor(() => app.script('return !!document.querySelector(".locale-trigger")'));
    await app.click('.locale-trigger');
    const russian = `[...document.querySelectorAll('[role^=menuitem], [role=option]')].find((e) => e.textContent.trim() === 'Русский')`;
    await app.waitFor(() => app.script(`return !!${russian}`));
    await app.script(`${russian}.click(); return true`);
    await app.waitFor(() => app.script('return document.documentElement.lang === "ru"'));
    await app.script('location.reload(); return true');
    await app.waitFor(() => app.script('return document.readyState !== "loading" && !!document.querySelector("#app")'));
    await ready(app);
    assert.equal(await app.script('return document.documentElement.lang'), 'ru');
    assert.equal(await app.script('return JSON.parse(localStorage.getItem("keyloft.settings")).locale'), 'ru');
  });
});
