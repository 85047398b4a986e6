// Screenshots of the real window (automation build under Xvfb) in both themes, for a person to look at:
// every mode of the root page in the desktop and the phone form, and the settings sections; in
// both languages, the failures a user meets on a machine that is offline and has no system bus.
// Usage: node apps/app/native/tests/window/screenshots.mjs [output folder] [locale: en or ru]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { WindowSession } from './harness.mjs';
import { learnPage, smf, track } from './learn-page.mjs';

const out = resolve(process.argv[2] ?? '/tmp/keyloft-window-shots');
const locale = process.argv[3] ?? 'en';
// The learn hub's tiles in the shown language.
const HUB = {
  en: { notes: 'Notes', chords: 'Chords', midi: 'MIDI file' },
  ru: { notes: 'Ноты', chords: 'Аккорды', midi: 'MIDI-файл' }
}[locale];
mkdirSync(out, { recursive: true });

// Two hands for the phone's MIDI screen, which opens a piece from the library.
const TWO_HANDS = smf(
  track([], 'Two hands'),
  track(Array.from({ length: 40 }, (_, i) => [i / 2, 0, 72 + ((i * 2) % 12), 0.45])),
  track(Array.from({ length: 20 }, (_, i) => [i, 1, 48 + (i % 7), 0.9]))
);

// Catalogues on a loopback port nobody listens on, and a system bus socket that is missing.
const noBus = mkdtempSync(join(tmpdir(), 'keyloft-shots-'));
const app = await WindowSession.start({
  env: {
    KEYLOFT_TEST_BITMIDI_BASE: 'http://127.0.0.1:9',
    KEYLOFT_TEST_ARCHIVE_BASE: 'http://127.0.0.1:9',
    DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${join(noBus, 'system_bus_socket')}`
  }
});
try {
  const ready = () => app.waitFor(() => app.script('return document.querySelector("#app")?.dataset.ready === "1"'));
  const shot = async (name) => {
    await new Promise((r) => setTimeout(r, 400));
    const file = join(out, `${name}.png`);
    writeFileSync(file, Buffer.from(await app.screenshot(), 'base64'));
    console.log(file);
  };
  const open = async (settings, query = '') => {
    await app.script(
      `localStorage.setItem("keyloft.settings", ${JSON.stringify(JSON.stringify({ locale, ...settings }))}); location.href = "/${query}"; return true`
    );
    await new Promise((r) => setTimeout(r, 300));
    await ready();
  };
  for (const theme of ['light', 'dark']) {
    for (const [form, query] of [['desktop', ''], ['mobile', '?ui=mobile']]) {
      for (const mode of ['learn', 'free', 'library', 'search']) {
        await open({ theme, mode }, query);
        await shot(`${theme}-${form}-${mode}`);
      }
      for (const submode of ['notes', 'chords']) {
        await open({ theme, mode: 'learn', learnSubmode: submode }, query);
        // The phone opens the learn tab on its hub; its tile leads to the exercise.
        if (form === 'mobile') await learnPage(app).clickNamed(HUB[submode]);
        await shot(`${theme}-${form}-learn-${submode}`);
      }
      if (form === 'mobile') {
        await open({ theme, mode: 'learn', learnSubmode: 'midi' }, query);
        await learnPage(app).openPiece(`Two hands ${theme}`, TWO_HANDS, HUB.midi);
        await shot(`${theme}-${form}-learn-midi`);
      }
    }
    // A deleted library row's "Undo" toast, in both languages.
    for (const locale of ['en', 'ru']) {
      await app.run('return await window.__KEYLOFT_INTERNALS__.invoke("library_import_local_midi", args[0])', {
        id: 'two-hands',
        title: 'Two hands',
        base64: TWO_HANDS.toString('base64')
      });
      await open({ theme, locale, mode: 'library' });
      await app.waitFor(() => app.script('return document.querySelectorAll(".saved-list button").length > 0'));
      await app.click('.saved-list button');
      await app.waitFor(() => app.script('return !!document.querySelector("[role=dialog]")'));
      await app.clickXPath("//div[@role='dialog']//button[contains(@class, 'shell-action-item--danger')]");
      await app.waitFor(() => app.script('return !!document.querySelector(".toast-action")'));
      await shot(`${theme}-library-undo-${locale}`);
      await app.click('.toast-action');
    }
    await open({ theme });
    for (const section of ['appearance', 'sound', 'about']) {
      if (!(await app.script('return !!document.querySelector("[role=dialog]")'))) await app.click('button.settings-entry');
      await app.waitFor(() => app.script('return !!document.querySelector("#settings-nav-appearance")'));
      await app.click(`#settings-nav-${section}`);
      await shot(`${theme}-settings-${section}`);
    }
  }
  const alert = (css) => app.waitFor(() => app.script(`return !!document.querySelector(${JSON.stringify(`${css} [role=alert]`)})`));
  for (const locale of ['en', 'ru']) {
    await open({ theme: 'light', locale, mode: 'search' });
    await app.type('#search-q', 'offline\uE007');
    await alert('.search-results');
    await shot(`light-${locale}-search-offline`);
    await app.click('.search-results details summary');
    await shot(`light-${locale}-search-offline-details`);
    await open({ theme: 'light', locale, mode: 'search' });
    await app.script('document.querySelector(".midi-toggle").click(); return true');
    await app.waitFor(() => app.script('return !!document.querySelector(".scan")'));
    await app.script('document.querySelector(".scan").click(); return true');
    await alert('body');
    await shot(`light-${locale}-connect-no-system-bus`);
    await open({ theme: 'light', locale });
    for (const section of ['about', 'search']) {
      if (!(await app.script('return !!document.querySelector("[role=dialog]")'))) await app.click('button.settings-entry');
      await app.waitFor(() => app.script('return !!document.querySelector("#settings-nav-appearance")'));
      await app.click(`#settings-nav-${section}`);
      await shot(`light-${locale}-settings-${section}`);
    }
  }
} finally {
  await app.stop();
  rmSync(noBus, { recursive: true, force: true });
}
