// The connect panel on a test page in Debian's chromium, over a fake shell bridge whose radio
// hears a piano, an unnamed MIDI device and a speaker: each form of the panel, a connect, a
// note, a remote drop, and screenshots in both themes and both UI forms.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { launchBrowser } from './harness.mjs';
import { serveTestPage } from './services-page.mjs';

let site, browser;

before(async () => {
  site = await serveTestPage('instrument-page');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.close();
});

async function openPage(query, viewport = { width: 900, height: 700 }) {
  const page = await browser.newPage({ viewport });
  const noise = [];
  page.on('pageerror', (e) => noise.push(`pageerror: ${e.message}`));
  await page.goto(`${site.url}/?${query}`);
  await page.waitForSelector('[data-ready="1"]');
  return { page, noise };
}

const rowTexts = (page, scope) => page.locator(`${scope} .devices .device`).allInnerTexts();

test(
  'inline: the bar opens the dialog, lists the piano first, connects, hears a note and shows a remote drop',
  { timeout: 60000 },
  async () => {
    const { page, noise } = await openPage('variant=inline&remembered=1');
    const head = page.locator('.midi .midi-toggle');
    assert.equal((await head.innerText()).replace(/\s+/g, ' ').trim(), 'BLE MIDI · disconnected ▸');
    assert.equal(await page.locator('.midi .reconnect').count(), 1);
    await head.click();
    await page.waitForFunction(() => document.querySelectorAll('[role=dialog] .devices .device').length === 3);
    assert.equal(await page.locator('.midi .devices').count(), 0);
    const rows = await rowTexts(page, '[role=dialog]');
    assert.match(rows[0], /Stage Piano <b>88<\/b>/);
    assert.match(rows[0], /AA:BB:CC:DD:EE:01 · RSSI -52 · MIDI · bonded/);
    assert.match(rows[1], /Unnamed device/);
    assert.equal(await page.locator('[role=dialog] .devices b').count(), 0);
    await page.locator('[role=dialog] .devices .device').first().click();
    await page.waitForSelector('[data-state="connected"]');
    assert.match(await head.innerText(), /BLE MIDI · connected/);
    await page.evaluate(() => window.fakeInstruments.notify([0x80, 0x80, 0x90, 60, 100]));
    await page.waitForSelector('[data-notes="1"]');
    await page.evaluate(() => window.fakeInstruments.drop());
    await page.waitForSelector('[data-state="disconnected"][data-toast="Connection lost"]');
    await page.waitForSelector('text=Connection lost');
    assert.deepEqual(noise, []);
    await page.close();
  }
);

test('sheet and modal: the dialog holds the list, Escape closes it', { timeout: 60000 }, async () => {
  for (const variant of ['sheet', 'modal']) {
    const { page, noise } = await openPage(`variant=${variant}`);
    assert.equal(await page.locator('.midi').count(), 0);
    await page.click('.open-connect');
    const dialog = page.getByRole('dialog', { name: 'MIDI connection' });
    await dialog.waitFor();
    assert.equal(await dialog.locator('h2').innerText(), 'BLE MIDI · disconnected');
    await page.waitForFunction(() => document.querySelectorAll('[role=dialog] .devices .device').length === 3);
    await dialog.getByRole('button', { name: 'USB' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[role=dialog] .devices .device').length === 2);
    assert.equal(await dialog.locator('h2').innerText(), 'USB MIDI · disconnected');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(noise, []);
    await page.close();
  }
});

test('screenshots of the connect panel and the piano section', { timeout: 180000 }, async () => {
  const dir = process.env.INSTRUMENT_SHOTS_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  const forms = [
    ['desktop', { width: 1100, height: 760 }],
    ['mobile', { width: 390, height: 780 }]
  ];
  for (const theme of ['light', 'dark']) {
    for (const [ui, viewport] of forms) {
      for (const variant of ['inline', 'sheet', 'modal']) {
        const { page } = await openPage(`variant=${variant}&remembered=1&theme=${theme}&ui=${ui}`, viewport);
        if (variant === 'inline') await page.click('.midi .midi-toggle');
        else await page.click('.open-connect');
        await page.waitForFunction(() => document.querySelectorAll('.devices .device').length === 3);
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${dir}/connect-${variant}-${theme}-${ui}.png` });
        await page.close();
      }
      const { page } = await openPage(`view=settings&remembered=1&theme=${theme}&ui=${ui}`, viewport);
      await page.waitForSelector('text=Connect Stage Piano');
      await page.screenshot({ path: `${dir}/piano-settings-${theme}-${ui}.png` });
      await page.close();
    }
  }
});
