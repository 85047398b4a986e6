// The page document, the shells and the settings window in Debian's chromium, used as a person would.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, seedLocalStorage, serveDir } from './harness.mjs';
import { buildTestPage } from './kit-page.mjs';

let site, rollSite, browser;
before(async () => {
  site = await serveDir();
  rollSite = await serveDir(await buildTestPage('roll'));
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.close();
  await rollSite?.close();
});

async function open({
  storage = {},
  colorScheme = 'light',
  query = '',
  viewport = { width: 1280, height: 800 },
  scripts = true
} = {}) {
  const context = await browser.newContext({ colorScheme, viewport, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const noise = [];
  // The test build's backend address answers nothing; its refused loads are expected here.
  page.on('console', (m) => {
    if (!m.text().startsWith('Failed to load resource')) noise.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => noise.push(`pageerror: ${e.message}`));
  await seedLocalStorage(page, storage);
  // Without the modules only the document itself can paint: what shows is the boot script's work.
  if (!scripts) await page.route('**/_app/**', (route) => route.abort());
  await page.goto(site.url + '/' + query);
  if (scripts) await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
  return { page, context, noise };
}

const rootLook = (page) =>
  page.evaluate(() => [
    document.documentElement.dataset.theme,
    getComputedStyle(document.documentElement).backgroundColor
  ]);
const DARK = ['dark', 'rgb(18, 20, 26)'];
const LIGHT = ['light', 'rgb(242, 240, 235)'];

describe('page document', () => {
  test('paints the stored theme before any module has loaded', async () => {
    const cases = [
      [{}, 'dark', DARK],
      [{}, 'light', LIGHT],
      [{ 'keyloft.settings': '{"theme":"dark"}' }, 'light', DARK],
      [{ 'keyloft.settings': '{"theme":"light"}' }, 'dark', LIGHT],
      [{ 'keyloft.settings': '{broken', 'notewell.settings': '{"theme":"light"}' }, 'dark', DARK],
      [{ 'notewell.settings': '{"theme":"light"}' }, 'dark', LIGHT],
      [{ 'keyloft.settings': '{"theme":"sepia"}' }, 'dark', DARK]
    ];
    for (const [storage, colorScheme, expected] of cases) {
      const { page, context } = await open({ storage, colorScheme, scripts: false });
      assert.deepEqual(await rootLook(page), expected, JSON.stringify({ storage, colorScheme }));
      await context.close();
    }
  });

  test('has its title, icon and viewport, and the running page keeps the painted theme', async () => {
    const { page, context, noise } = await open({ storage: { 'keyloft.settings': '{"theme":"dark"}' } });
    assert.equal(await page.title(), 'keyloft');
    const html = await page.evaluate(() => fetch('/').then((r) => r.text()));
    assert.match(html, /<html lang="en">\s*<head>\s*<meta charset="utf-8" \/>\s*<script>\(function \(\) \{/);
    assert.match(html, /<link rel="icon" href="\/favicon.png" \/>/);
    assert.match(
      await page.getAttribute('meta[name="viewport"]', 'content'),
      /maximum-scale=1, user-scalable=no, viewport-fit=cover/
    );
    assert.match(html, /import\("\/_app\/immutable\/entry\/start\.[^"]+\.js"\)/);
    assert.deepEqual(await rootLook(page), DARK);
    const stamp = await page.evaluate(() => fetch('/_app/version.json').then((r) => r.json()));
    assert.match(stamp.version, /^\d+$/);
    assert.deepEqual(noise, []);
    await context.close();
  });
});

describe('desktop shell and settings dialog', () => {
  test('open, switch theme and language by mouse, walk with the keyboard, close with Escape', async () => {
    const { page, context, noise } = await open();
    assert.equal(await page.locator('main.shell:not(.mobile)').count(), 1);
    assert.equal(await page.locator('.tab-bar').count(), 0);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('heading', { level: 2 }).textContent(), 'Appearance');
    // Focus starts on the selected entry; Tab walks the entries in order.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settings-nav-appearance');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settings-nav-sound');
    await page.keyboard.press('Enter');
    assert.equal(await dialog.getByRole('heading', { level: 2 }).textContent(), 'Sound');
    assert.equal(await dialog.getByRole('combobox', { name: 'Output device' }).inputValue(), '');

    await dialog.locator('#settings-nav-appearance').click();
    await dialog.getByRole('button', { name: 'Dark' }).click();
    assert.deepEqual(await rootLook(page), DARK);
    await dialog.getByRole('button', { name: 'Language: System' }).click();
    await page.getByRole('option', { name: 'Русский' }).click();
    // The window is named in the new language from now on.
    await page.getByRole('dialog', { name: 'Настройки' }).getByRole('heading', { name: 'Оформление' }).waitFor();
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('keyloft.settings')));
    assert.deepEqual([stored.theme, stored.locale], ['dark', 'ru']);

    // Escape closes the open menu first, then the window.
    await page.getByRole('button', { name: 'Язык: Русский' }).click();
    await page.getByRole('listbox').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('listbox').waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('dialog').count(), 1);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    // The sound button of the practice view opens the window at Sound.
    await page.getByRole('button', { name: 'Настройки звука' }).click();
    await page.getByRole('dialog').getByRole('heading', { name: 'Звук', level: 2 }).waitFor();
    assert.deepEqual(noise, []);
    await context.close();
  });

  test('the About version row unlocks the developer section after quick taps and keeps it after a reload', async () => {
    const { page, context } = await open();
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.locator('#settings-nav-about').click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.locator('.about-row .value').textContent(), '—');
    // The test build's manifest address (loopback port 9) refuses: the installed check says so.
    assert.equal(await dialog.getByRole('status').textContent(), 'Could not reach the update server');
    for (let i = 0; i < 7; i++) await dialog.locator('.about-row').click();
    await dialog.getByRole('heading', { name: 'Developer' }).waitFor();
    await page.reload();
    await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.locator('#settings-nav-about').click();
    await page.getByRole('dialog').getByRole('heading', { name: 'Developer' }).waitFor();
    await context.close();
  });
});

describe('mobile shell and stacked settings', () => {
  test('portrait: hub and tab bar, the sheet walks list → section → list, back closes', async () => {
    const { page, context, noise } = await open({ query: '?ui=mobile', viewport: { width: 390, height: 844 } });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.uiPlatform), 'mobile');
    assert.equal(await page.locator('nav.tab-bar .tab').count(), 4);
    // (The notes exercise: "MIDI file" first offers the saved songs, none in a plain browser.)
    await page.getByRole('button', { name: 'Notes' }).click();
    // Upright: no keyboard, the rotate hint instead, and the tabs stay.
    assert.equal(await page.getByRole('status').textContent(), 'Rotate the device to landscape');
    assert.equal(await page.locator('nav.tab-bar').count(), 1);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    const list = dialog.getByRole('navigation', { name: 'Settings' });
    await list.getByRole('button', { name: 'Sound' }).click();
    assert.equal(await dialog.getByRole('heading', { level: 2 }).textContent(), 'Sound');
    await dialog.getByRole('button', { name: 'Back' }).click();
    await list.waitFor();
    const box = await dialog.boundingBox();
    assert.ok(box.width >= 389 && box.y < 60, `sheet fills the screen: ${JSON.stringify(box)}`);
    await dialog.getByRole('button', { name: 'Close settings' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.deepEqual(noise, []);
    await context.close();
  });

  test('landscape: a practice view takes the whole screen without the tab bar', async () => {
    const { page, context } = await open({ query: '?ui=mobile', viewport: { width: 844, height: 390 } });
    assert.equal(await page.locator('nav.tab-bar').count(), 1);
    await page.getByRole('button', { name: 'Notes' }).click();
    await page.locator('main.shell.shell--hide-tabs').waitFor();
    assert.equal(await page.locator('nav.tab-bar').count(), 0);
    const keyboard = await page.getByRole('group', { name: 'Piano keyboard from MIDI 21 to 108' }).boundingBox();
    assert.ok(keyboard.y + keyboard.height <= 390 + 1, `keyboard inside the screen: ${JSON.stringify(keyboard)}`);
    assert.ok(keyboard.height >= 88 - 1 && keyboard.height <= 140 + 1, `keyboard height ${keyboard.height}`);
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight), 390);
    await context.close();
  });
});

describe('keyboard and roll geometry', () => {
  test("a bar's lower edge meets the hit line at its onset, right over its key", async () => {
    const notes = [
      { pitch: 21, onset: 0.5, duration: 0.4, velocity: 90, channel: 0 },
      { pitch: 61, onset: 1.25, duration: 1, velocity: 90, channel: 0 },
      { pitch: 108, onset: 3, duration: 0.25, velocity: 90, channel: 1 },
      // Later stretches of the piece are drawn in boxes of their own.
      { pitch: 64, onset: 9.5, duration: 0.5, velocity: 90, channel: 0 },
      { pitch: 40, onset: 17.9, duration: 0.3, velocity: 90, channel: 1 }
    ];
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    await page.addInitScript((n) => (window.__rollNotes = n), notes);
    await page.goto(rollSite.url + '/');
    await page.waitForFunction(() => window.roll);
    const measure = (i) =>
      page.evaluate((index) => {
        const r = document.querySelector('.roll').getBoundingClientRect();
        const b = document.querySelector(`.roll .bar[data-index="${index}"]`).getBoundingClientRect();
        return { rollBottom: r.bottom, rollTop: r.top, bottom: b.bottom, left: b.left, width: b.width };
      }, i);
    for (const [i, note] of notes.entries()) {
      await page.evaluate((t) => window.roll.setTime(t), note.onset);
      const m = await measure(i);
      assert.ok(Math.abs(m.bottom - m.rollBottom) <= 1, `note ${note.pitch}: ${m.bottom} vs ${m.rollBottom}`);
      const key = await page.locator(`.keyboard [data-midi="${note.pitch}"]`).boundingBox();
      assert.ok(Math.abs(m.left - key.x) <= 1 && Math.abs(m.width - key.width) <= 1, `note ${note.pitch} over its key`);
      // Four seconds before its onset the note's lower edge is at the top edge.
      await page.evaluate((t) => window.roll.setTime(t), note.onset - 4);
      const early = await measure(i);
      assert.ok(Math.abs(early.bottom - early.rollTop) <= 1, `note ${note.pitch} enters at the top`);
    }
    await context.close();
  });
});
