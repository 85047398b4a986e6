// Readable in both themes: every screen of the real window, in the desktop and the phone form,
// with its dialogs and panels open as a user reaches them, has no text under WCAG AA against what
// is painted under it (4.5:1, 3:1 for large text and icons). And opening a file from the
// library's add dialog never shows the library and the practice screen at once.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { contrastFailures } from './contrast.mjs';
import { WindowSession } from './harness.mjs';
import { learnPage, smf, track } from './learn-page.mjs';

const PIECE = smf(
  track([], 'Contrast piece'),
  track(Array.from({ length: 16 }, (_, i) => [i / 2, 0, 60 + (i % 12), 0.45]))
);

describe('contrast and page switches in the window', { timeout: 600_000 }, () => {
  let app, page, clickNamed;
  before(async () => {
    app = await WindowSession.start();
    ({ page, clickNamed } = learnPage(app));
    await app.request('POST', app.session('/window/rect'), { width: 800, height: 600 });
  });
  after(async () => {
    await app?.stop();
  });

  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  async function load(settings, query = '') {
    await app.script(
      'localStorage.setItem("keyloft.settings", arguments[0]); location.href = "/" + arguments[1]; return true',
      JSON.stringify(settings),
      query
    );
    await pause(300);
    await app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
    await pause(300);
  }
  // Waits for the enter animations to end before colours are read.
  const settled = () => pause(350);
  const dialogOpen = () => app.script('return !!document.querySelector("[role=dialog]")');
  async function closeDialogs() {
    for (let i = 0; i < 3 && (await dialogOpen()); i++) {
      await app.script('document.activeElement?.blur(); document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true');
      await settled();
    }
  }

  for (const theme of ['light', 'dark']) {
    test(`${theme}: every screen has AA contrast`, async () => {
      const failures = [];
      const check = async (where) => failures.push(...(await contrastFailures(app, `${theme} ${where}`)));
      for (const [form, query] of [
        ['desktop', ''],
        ['phone', '?ui=mobile']
      ]) {
        for (const [name, settings] of [
          ['learn', { mode: 'learn', learnSubmode: 'midi' }],
          ['notes', { mode: 'learn', learnSubmode: 'notes' }],
          ['chords', { mode: 'learn', learnSubmode: 'chords' }],
          ['free play', { mode: 'free' }],
          ['library', { mode: 'library' }],
          ['search', { mode: 'search' }]
        ]) {
          await load({ theme, ...settings }, query);
          if (form === 'phone' && settings.mode === 'learn') {
            await check(`${form} learn hub`);
            await clickNamed({ notes: 'Notes', chords: 'Chords', midi: 'MIDI file' }[settings.learnSubmode]);
            await settled();
          }
          await check(`${form} ${name}`);
        }
        // The spectrum's captions with a chord held (on-screen keys sound and light the bars).
        await load({ theme, mode: 'free', audio: { device: { click: true } } }, query);
        await page('click(60); click(64); click(67); press(key(60), "pointerdown"); press(key(64), "pointerdown"); return true');
        await app.waitFor(() => app.script('return document.querySelectorAll(".spectrum .name").length === 2'));
        await settled();
        await check(`${form} free play with keys held`);
        await page('press(key(60), "pointerup"); press(key(64), "pointerup"); return true');

        // The library's add dialog and, where the video tools are present, the video import form.
        await load({ theme, mode: 'library' }, query);
        await app.click('button.fab');
        await app.waitFor(dialogOpen);
        await settled();
        await check(`${form} library add dialog`);
        const video = await page(
          'const t = [...document.querySelectorAll("[role=dialog] button.tile")].find((b) => /video/i.test(b.textContent)); if (!t || t.disabled) return false; t.click(); return true'
        );
        if (video) {
          await settled();
          await check(`${form} video import`);
        }
        await closeDialogs();

        // The connect panel (inline on the desktop, a sheet on the phone).
        await load({ theme, mode: 'free' }, query);
        await app.waitFor(() =>
          app.script('const b = document.querySelector(".hint--connect"); if (!b) return false; b.click(); return true')
        );
        await app.waitFor(() => app.script('return document.querySelector("#app").dataset.connectOpen === "1"'));
        await settled();
        await check(`${form} connect panel`);
        await closeDialogs();

        // Every section of the settings (sound and the update part of About among them).
        await load({ theme, mode: 'learn', learnSubmode: 'notes' }, query);
        await clickNamed('Settings');
        await app.waitFor(dialogOpen);
        await settled();
        const sections = await app.script('return [...document.querySelectorAll("[id^=settings-nav-]")].map((b) => b.id)');
        if (!sections.length) await check(`${form} settings`);
        for (const id of sections) {
          await app.script('document.getElementById(arguments[0])?.click(); return true', id);
          await settled();
          await check(`${form} settings ${id.replace('settings-nav-', '')}`);
        }
      }
      assert.deepEqual(failures, [], `text under AA:\n${failures.join('\n')}`);
    });
  }

  test('opening a file from the add dialog never shows the library and the practice screen together', async () => {
    for (const [form, query] of [
      ['desktop', ''],
      ['phone', '?ui=mobile']
    ]) {
      await load({ theme: 'light', mode: 'library' }, query);
      await app.click('button.fab');
      await app.waitFor(() => app.script('return !!document.querySelector("[role=dialog] input[type=file]")'));
      await settled();
      // Every change of the page is looked at, and every frame, until the practice screen shows.
      const picked = await app.run(
        `const both = () => !!document.querySelector('section.library') && !!document.querySelector('.learn-midi, .practice-screen');
        window.__stacked = { mutations: 0, frames: 0 };
        const observer = new MutationObserver(() => { if (both()) window.__stacked.mutations++; });
        observer.observe(document.body, { childList: true, subtree: true });
        const frame = () => { if (both()) window.__stacked.frames++; if (!window.__stacked.done) requestAnimationFrame(frame); };
        requestAnimationFrame(frame);
        const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
        const input = document.querySelector('[role=dialog] input[type=file]');
        const files = new DataTransfer();
        files.items.add(new File([bytes], 'Stacked ${form}.mid', { type: 'audio/midi' }));
        input.files = files.files;
        input.dispatchEvent(new Event('change', { bubbles: true }));
        const until = Date.now() + 15000;
        while (!(document.querySelector('.learn-midi') && !document.querySelector('section.library') && !document.querySelector('[role=dialog]'))) {
          if (Date.now() > until) throw new Error('the practice screen did not come: ' + document.body.innerText.slice(0, 300));
          await new Promise((r) => setTimeout(r, 16));
        }
        await new Promise((r) => setTimeout(r, 400));
        window.__stacked.done = true;
        observer.disconnect();
        return window.__stacked;`,
        PIECE.toString('base64')
      );
      assert.equal(picked.error, undefined, `${form}: ${picked.error}`);
      assert.deepEqual(picked.value, { mutations: 0, frames: 0, done: true }, `${form}: two pages at once`);
    }
  });
});
