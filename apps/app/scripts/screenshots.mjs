// Screenshots of the built pages in both themes and both UI forms, for a person to look at.
// Usage: node scripts/screenshots.mjs [output folder]   (run `npm run build` first)
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { readFileSync } from 'node:fs';
import { launchBrowser, serveDir } from '../e2e/harness.mjs';
import { installLibraryFake } from '../e2e/library-fake.mjs';

const out = resolve(process.argv[2] ?? '/tmp/keyloft-shots');
const only = process.argv[3] ? new RegExp(process.argv[3]) : null;

const FORMS = [
  { name: 'desktop', query: '', viewport: { width: 1280, height: 800 } },
  { name: 'desktop-small', query: '', viewport: { width: 800, height: 600 } },
  { name: 'mobile-portrait', query: '?ui=mobile', viewport: { width: 390, height: 844 }, touch: true },
  { name: 'mobile-landscape', query: '?ui=mobile', viewport: { width: 844, height: 390 }, touch: true }
];

/** What to show on each shot: a name and the steps that get there. */
const SCENES = [
  { name: 'start', steps: async () => {} },
  {
    name: 'practice',
    mobileOnly: true,
    steps: async (page) => page.getByRole('button', { name: 'MIDI file' }).click()
  },
  { name: 'settings-appearance', steps: async (page, form) => openSettings(page, form, 'Appearance') },
  { name: 'settings-sound', steps: async (page, form) => openSettings(page, form, 'Sound') },
  { name: 'settings-learn', steps: async (page, form) => openSettings(page, form, 'Learn') },
  { name: 'settings-about', steps: async (page, form) => openSettings(page, form, 'About') },
  { name: 'settings-list', mobileOnly: true, steps: async (page, form) => openSettings(page, form, null) },
  { name: 'library', library: 14, steps: async (page) => page.locator('.saved-list button').first().waitFor() },
  {
    name: 'library-actions',
    library: 14,
    steps: async (page) => {
      await page.locator('.saved-list button').first().click();
      await page.getByRole('dialog').waitFor();
    }
  },
  {
    name: 'library-add',
    library: 14,
    steps: async (page) => {
      await page.getByRole('button', { name: 'Add to library' }).click();
      await page.getByRole('dialog').waitFor();
    }
  },
  { name: 'library-empty', library: 0, steps: async (page) => page.getByText('No saved MIDI yet').waitFor() },
  {
    name: 'library-pick',
    library: 5000,
    libraryMode: 'learn',
    steps: async (page, form) => {
      // On phones the learn hub's "MIDI file" opens the sheet itself.
      if (form.name.startsWith('mobile')) await page.getByRole('button', { name: 'MIDI file' }).click();
      else await page.getByRole('button', { name: 'Open MIDI' }).first().click();
      await page.locator('[role="dialog"] .saved-list button').first().waitFor();
    }
  }
];

const midiBase64 = readFileSync('/usr/share/mma/lib/pflib/rock1.mid').toString('base64');

async function openSettings(page, form, section) {
  await page
    .getByRole('button', { name: /^Settings/ })
    .first()
    .click();
  await page.getByRole('dialog').waitFor();
  if (!section) return;
  if (form.name.startsWith('mobile')) await page.getByRole('dialog').getByRole('button', { name: section }).click();
  else await page.locator(`#settings-nav-${section.toLowerCase()}`).click();
}

const server = await serveDir();
const browser = await launchBrowser();
try {
  await mkdir(out, { recursive: true });
  for (const theme of ['light', 'dark']) {
    for (const form of FORMS) {
      for (const scene of SCENES) {
        if (scene.mobileOnly && !form.name.startsWith('mobile')) continue;
        if (only && !only.test(scene.name)) continue;
        const context = await browser.newContext({
          viewport: form.viewport,
          colorScheme: theme,
          hasTouch: Boolean(form.touch),
          reducedMotion: 'reduce'
        });
        const page = await context.newPage();
        await page.addInitScript((t) => {
          if (!localStorage.getItem('keyloft.settings'))
            localStorage.setItem('keyloft.settings', JSON.stringify({ theme: t }));
        }, theme);
        if (scene.library !== undefined) {
          await page.addInitScript(installLibraryFake, { count: scene.library, midiBase64, mode: scene.libraryMode });
        }
        await page.goto(server.url + '/' + form.query);
        if (scene.library === undefined) await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
        await scene.steps(page, form);
        await page.waitForTimeout(350);
        const file = join(out, `${theme}-${form.name}-${scene.name}.png`);
        await page.screenshot({ path: file });
        console.log(file);
        await context.close();
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}
