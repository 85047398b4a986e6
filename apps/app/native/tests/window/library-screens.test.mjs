// The library's screens in the default 800x600 window, in both languages, with real key presses:
// Tab stays inside every dialog and sheet, Delete puts the focus on Undo and Undo gives it to the
// row, the pick sheet offers "Open from device" beside a listed library and scrolls in one box, the
// library page fits the window with its + covering nothing, and the Russian interface shows no
// English on the screens named below.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';
import { learnPage } from './learn-page.mjs';

const song = readFileSync('/usr/share/doc/mma/examples/aria/barb.mid');
const CODES = { Tab: '\uE004', Enter: '\uE007', Shift: '\uE008' };

// Texts of the walk in each language.
const T = {
  en: { openMidi: 'Open MIDI', openDevice: 'Open from device', del: 'Delete', add: 'Add to library', settings: 'Settings' },
  ru: {
    openMidi: 'Открыть MIDI',
    openDevice: 'Открыть с устройства',
    del: 'Удалить',
    add: 'Добавить в библиотеку',
    settings: 'Настройки'
  }
};

describe('the library screens at 800x600', { timeout: 600_000 }, () => {
  let app, page, load;
  before(async () => {
    app = await WindowSession.start();
    ({ page, load } = learnPage(app));
  });
  after(async () => {
    await app?.stop();
  });

  const invoke = (cmd, args) =>
    app.run(`return await window.__KEYLOFT_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  const resetLibrary = async () => {
    const listed = await invoke('library_list_saved', {});
    for (const i of listed.value?.items ?? []) await invoke('library_delete_saved', { source: i.source, id: i.id, engineId: i.engineId });
  };
  const save = async (n) => {
    for (let i = 1; i <= n; i++) {
      const title = `Song ${String(i).padStart(2, '0')}`;
      await invoke('library_import_local_midi', { id: title, title, base64: song.toString('base64') });
    }
  };
  const actions = (list) =>
    app.request('POST', app.session('/actions'), { actions: [{ type: 'key', id: 'keys', actions: list }] });
  const press = async (key, shift = false) => {
    const tap = [
      { type: 'keyDown', value: CODES[key] },
      { type: 'keyUp', value: CODES[key] }
    ];
    await actions(shift ? [{ type: 'keyDown', value: CODES.Shift }, ...tap, { type: 'keyUp', value: CODES.Shift }] : tap);
  };
  // Where the focus is: its name, the dialog it is in (by accessible name), whether it is on Undo.
  const focused = () =>
    page(`const el = document.activeElement;
      if (!el || el === document.body) return null;
      return { name: el.getAttribute('aria-label') ?? el.textContent.trim(),
        dialog: el.closest('[role=dialog]')?.getAttribute('aria-label') ?? null,
        undo: el.classList.contains('toast-action'), row: el.closest('[data-key]')?.dataset.key ?? null };`);
  // Tab, then Shift+Tab, some times more than the dialog has stops: every stop is inside the
  // dialog, and the walk comes round to where it began.
  async function cyclesInside(dialog) {
    for (const shift of [false, true]) {
      const names = [];
      for (let i = 0; i < 24; i++) {
        await press('Tab', shift);
        const now = await focused();
        assert.equal(now?.dialog, dialog, `${shift ? 'Shift+' : ''}Tab ${i + 1} left "${dialog}": ${JSON.stringify(now)}`);
        names.push(now.name);
      }
      assert.ok(new Set(names).size < names.length, `${dialog}: no round in ${names.join(' | ')}`);
    }
  }
  const dialogName = () => page('return document.querySelector("[role=dialog]")?.getAttribute("aria-label") ?? null');
  const clickNamed = (name) =>
    app.waitFor(() => page('const b = byName(arguments[0]); if (!b) return false; b.click(); return true', name));

  for (const locale of ['en', 'ru']) {
    const t = T[locale];
    test(`${locale}: the library page with five songs fits the window; + covers nothing; Tab stays in its dialogs; Undo takes the focus`, async () => {
      const size = await app.windowRect();
      assert.deepEqual([size.width, size.height], [800, 600]);
      await resetLibrary();
      await save(5);
      await load({ locale, mode: 'library' });
      await app.waitFor(() => page('return document.querySelectorAll(".saved-list button").length === 5'));
      const fit = await page(`const bar = document.querySelector('.ble-wrap').getBoundingClientRect();
        const fab = document.querySelector('.fab').getBoundingClientRect();
        const rows = [...document.querySelectorAll('.saved-list button')].map((b) => b.getBoundingClientRect());
        const hit = document.elementFromPoint(bar.right - 4, bar.top + bar.height / 2);
        const overlaps = (a) => a.left < fab.right && fab.left < a.right && a.top < fab.bottom && fab.top < a.bottom;
        return { scroll: document.documentElement.scrollHeight - innerHeight, atBarEnd: !!hit?.closest('.ble-wrap'),
          fabOnBar: overlaps(bar), fabOnRow: rows.some(overlaps), fabShown: fab.bottom <= innerHeight && fab.width > 0 };`);
      assert.deepEqual(fit, { scroll: 0, atBarEnd: true, fabOnBar: false, fabOnRow: false, fabShown: true });

      // The add dialog.
      await clickNamed(t.add);
      await app.waitFor(async () => (await dialogName()) !== null);
      await cyclesInside(await dialogName());
      await page('document.querySelector("[role=dialog] .scrim, .scrim").click(); return true');
      await app.waitFor(async () => (await dialogName()) === null);

      // An item's actions; Delete with the keyboard, then Undo.
      await page('document.querySelector(".saved-list [data-key] button").click(); return true');
      await app.waitFor(async () => (await dialogName()) !== null);
      const actionsName = await dialogName();
      await cyclesInside(actionsName);
      await app.waitFor(async () => {
        await press('Tab');
        return (await focused())?.name === t.del;
      });
      const deleted = await page('return document.querySelector("[role=dialog] h2")?.textContent.trim()');
      await press('Enter');
      await app.waitFor(async () => (await focused())?.undo === true, 5000);
      await press('Enter');
      await app.waitFor(async () => (await focused())?.row?.includes(deleted) === true, 5000);
      assert.equal(await page('return document.querySelectorAll(".saved-list button").length'), 5);

      // The settings.
      await page('document.querySelector("button.settings-entry").click(); return true');
      await app.waitFor(async () => (await dialogName()) === t.settings);
      await cyclesInside(t.settings);
    });

    test(`${locale}: Choose MIDI with ten songs offers "Open from device" and scrolls in one box; Tab stays in it`, async () => {
      await save(10);
      await load({ locale, mode: 'learn', learnSubmode: 'midi' });
      await clickNamed(t.openMidi);
      await app.waitFor(() => page('return document.querySelectorAll(".saved-list button").length >= 5'));
      const sheet = await page(`const dialog = document.querySelector('[role=dialog]');
        const scrolling = [...dialog.querySelectorAll('*')].filter((el) => {
          const s = getComputedStyle(el);
          return /(auto|scroll)/.test(s.overflowY) && el.scrollHeight > el.clientHeight;
        });
        return { boxes: scrolling.map((el) => el.className.replace(/\\s*svelte-\\S+/g, '')),
          device: [...dialog.querySelectorAll('button')].some((b) => b.textContent.trim() === arguments[0]) };`, t.openDevice);
      assert.deepEqual(sheet, { boxes: ['results saved-list fill'], device: true });
      await cyclesInside(await dialogName());
    });
  }

  test('ru: keys, roll, recording mark, sound engine and a file that is not MIDI speak Russian', async () => {
    await invoke('library_import_local_midi', {
      id: 'not-midi',
      title: 'Not MIDI',
      base64: Buffer.from('RIFF....WAVEfmt not a MIDI file at all').toString('base64')
    });
    await load({ locale: 'ru', mode: 'learn', learnSubmode: 'midi' });
    await app.waitFor(() => page('return !!document.querySelector(".roll") && !!document.querySelector("[data-midi=\\"61\\"]")'));
    const learn = await page(`return { keys: [60, 61, 21].map((n) => document.querySelector('[data-midi="' + n + '"]').getAttribute('aria-label')),
      roll: document.querySelector('.roll').getAttribute('aria-label') };`);
    assert.deepEqual(learn.keys, ['C4', 'C♯4', 'A0']);
    assert.match(learn.roll, /^Падающие ноты MIDI 21–108, позиция \d+\.\d\d с$/);

    await load({ locale: 'ru', mode: 'free' });
    await app.waitFor(() => page('return !!document.querySelector(".record-start")'));
    await page('document.querySelector(".record-start").click(); return true');
    await app.waitFor(async () => (await page('return document.querySelector(".rec")?.textContent.trim() ?? null')) === 'Идёт запись');
    await page('document.querySelector(".record-stop").click(); return true');

    await page('document.querySelector("button.settings-entry").click(); return true');
    await app.waitFor(() => page('const nav = document.querySelector("#settings-nav-sound"); nav?.click(); return !!nav'));
    await app.waitFor(() => page('return document.querySelector("[role=dialog]")?.textContent.includes("Встроенный")'));
    assert.equal(await page('return /\\bNative\\b/.test(document.querySelector("[role=dialog]").textContent)'), false);

    await load({ locale: 'ru', mode: 'library' });
    await app.waitFor(() => page('return [...document.querySelectorAll(".saved-list button")].some((b) => b.textContent.includes("Not MIDI"))'));
    await page('[...document.querySelectorAll(".saved-list button")].find((b) => b.textContent.includes("Not MIDI")).click(); return true');
    await app.waitFor(async () => (await dialogName()) !== null);
    await page('[...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent.includes("Учить")).click(); return true');
    const shown = await app.waitFor(() =>
      page(`const alert = document.querySelector('[role=dialog] [role=alert]');
        return alert && { text: alert.textContent.trim(), detail: alert.nextElementSibling?.querySelector('pre')?.textContent ?? null };`)
    );
    assert.equal(shown.text, 'Не удалось разобрать MIDI: это не MIDI-файл');
    assert.equal(shown.detail, 'Not a MIDI file: missing MThd header');
  });
});
