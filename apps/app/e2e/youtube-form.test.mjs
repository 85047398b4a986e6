// The video import form on a test-only page in chromium: its rows in each job state, in both
// themes and UI forms. With KEYLOFT_SHOTS set, each case is also saved there as a PNG.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { serveDir, launchBrowser } from './harness.mjs';
import { buildTestPage } from './kit-page.mjs';

let server, browser;
before(async () => {
  server = await serveDir(await buildTestPage('youtube-form'));
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const shots = process.env.KEYLOFT_SHOTS;
if (shots) mkdirSync(shots, { recursive: true });

async function open(query, viewport) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${server.url}/?${query}`);
  await page.waitForSelector('#app[data-ready="1"]');
  return { page, errors };
}

const forms = [
  ['desktop', { width: 800, height: 420 }],
  ['mobile', { width: 390, height: 520 }]
];

test('each job state shows its row, in both themes and UI forms', async () => {
  for (const [ui, viewport] of forms) {
    for (const theme of ['light', 'dark']) {
      for (const state of ['idle', 'download', 'probe', 'error']) {
        const { page, errors } = await open(`ui=${ui}&theme=${theme}&state=${state}`, viewport);
        const view = await page.evaluate(() => ({
          status: document.querySelector('.youtube-progress [role=status]')?.textContent ?? null,
          bar: document.querySelector('.youtube-progress progress')?.getAttribute('value') ?? null,
          controls: document.querySelector('.youtube-controls')?.textContent?.trim() ?? null,
          inputDisabled: document.querySelector('#youtube-convert-url')?.disabled ?? null,
          error: document.querySelector('section.youtube')?.textContent?.includes('age-restricted') ?? false
        }));
        const expected = {
          idle: { status: null, bar: null, controls: null, inputDisabled: false, error: false },
          download: {
            status: 'Downloading audio… 43%',
            bar: '0.427',
            controls: 'Cancel',
            inputDisabled: true,
            error: false
          },
          probe: { status: 'Checking video…', bar: null, controls: 'Cancel', inputDisabled: true, error: false },
          // An age-restricted video fails the same way again: no Retry.
          error: { status: null, bar: null, controls: null, inputDisabled: false, error: true }
        }[state];
        assert.deepEqual(view, expected, `${ui} ${theme} ${state}`);
        // Nothing overflows the viewport sideways.
        assert.ok(
          await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
          `${ui} ${state}`
        );
        assert.deepEqual(errors, []);
        if (shots) await page.screenshot({ path: join(shots, `${ui}-${theme}-${state}.png`) });
        await page.close();
      }
    }
  }
});

test('the texts follow the language', async () => {
  const { page } = await open('state=download&lang=ru', forms[0][1]);
  assert.equal(await page.textContent('.youtube-progress [role=status]'), 'Загрузка аудио… 43%');
  assert.equal((await page.textContent('form.youtube-form button[type=submit]')).trim(), 'Конвертировать');
  await page.close();
});
