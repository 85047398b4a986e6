// The pick sheet of learn "midi" in chromium: with a large library (the bridge answered in the
// page) it draws only the rows in view, filters, and a tap opens the piece in the learn view; in
// a plain browser it shows the empty library, not a bridge error.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, seedLocalStorage, serveDir } from './harness.mjs';
import { installLibraryFake } from './library-fake.mjs';

const midiBase64 = readFileSync('/usr/share/mma/lib/pflib/rock1.mid').toString('base64');
const SHEET = '[role="dialog"]';

let server, browser;
before(async () => {
  server = await serveDir();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openSheet(page) {
  await page.goto(server.url + '/');
  await page.getByRole('button', { name: 'Open MIDI' }).first().click();
  await page.waitForSelector(SHEET);
}

test('opens from learn "midi" over 5,000 items, draws a window of rows, and opens the tapped piece', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(installLibraryFake, { count: 5000, midiBase64, mode: 'learn' });
  await openSheet(page);
  const list = `${SHEET} .saved-list`;
  await page.waitForFunction((css) => document.querySelector(css)?.dataset.count === '5000', list);
  const drawn = await page.locator(`${list} button`).count();
  assert.ok(drawn > 5 && drawn <= 40, `rows drawn: ${drawn}`);

  await page.evaluate((css) => document.querySelector(css).scrollTo(0, 1e9), list);
  await page.waitForFunction(
    (css) => [...document.querySelectorAll(`${css} button`)].some((b) => b.textContent.includes('Gigue no. 500')),
    list
  );
  assert.ok((await page.locator(`${list} button`).count()) <= 40);

  await page.locator(`${SHEET} input[type="search"]`).fill('prelude no. 12 in');
  await page.waitForFunction((css) => document.querySelector(css)?.dataset.count === '1', list);
  await page.locator(`${list} button`).click();
  await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
  await page.getByText('Prelude no. 12 in B.mid').first().waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test('in a plain browser the sheet shows the empty library and no bridge error', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await seedLocalStorage(page, { 'keyloft.settings': JSON.stringify({ mode: 'learn', learnSubmode: 'midi' }) });
  await openSheet(page);
  await page.getByText('No saved MIDI yet').waitFor();
  assert.equal(await page.locator(`${SHEET} [role="alert"]`).count(), 0);
  assert.doesNotMatch(await page.locator(SHEET).innerText(), /desktop app/);
  await page.close();
});
