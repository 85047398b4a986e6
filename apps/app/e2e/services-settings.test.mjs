import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, seedLocalStorage } from './harness.mjs';
import { serveServicesPage } from './services-page.mjs';
import { startFakeBackend } from '@keyloft/api-client/test-support';

let backend, site, browser;

before(async () => {
  backend = await startFakeBackend();
  site = await serveServicesPage(backend.url);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.close();
  await backend?.close();
});

/** Opens the page with the given local storage already in place. */
async function openWithStorage(items, { query = '', colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ colorScheme });
  const page = await context.newPage();
  const noise = [];
  page.on('console', (m) => noise.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => noise.push(`pageerror: ${e.message}`));
  await seedLocalStorage(page, items);
  await page.goto(site.url + '/' + query);
  await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
  return { page, context, noise };
}

const storage = (page) => page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));

test('a hand-edited settings record keeps its good fields and loses only the bad ones', async () => {
  const edited = {
    theme: 'dark',
    locale: 7,
    mode: 'free',
    learnSubmode: 'scales',
    librarySources: ['archive', 'archive', 'napster'],
    audio: { device: { volume: '0.4', muted: true, outputDeviceId: '  hw:1  ' }, piano: { volume: 3 } },
    developer: { unlocked: 'yes', apiServer: 'stg', debug: true },
    favouriteColour: 'teal'
  };
  const { page, context, noise } = await openWithStorage({
    'keyloft.settings': JSON.stringify(edited),
    'keyloft.migratedLibrarySourcesYoutube284': '1'
  });
  const loaded = await page.evaluate(() => window.services.settings.loadSettings());
  const defaults = await page.evaluate(() => window.services.settings.defaultSettings());
  assert.deepEqual(loaded, {
    ...defaults,
    theme: 'dark',
    mode: 'free',
    librarySources: ['archive'],
    audio: {
      device: { ...defaults.audio.device, muted: true, outputDeviceId: 'hw:1' },
      piano: { ...defaults.audio.piano, volume: 1 }
    },
    developer: { unlocked: false, apiServer: 'stg', debug: true }
  });
  // Saving writes the normalised record back: the unknown key is gone, members in order.
  await page.evaluate(() => {
    const s = window.services.settings;
    s.persistAndApply(s.loadSettings(), [(x) => s.applyTheme(x.theme)]);
  });
  const saved = JSON.parse((await storage(page))['keyloft.settings']);
  assert.deepEqual(saved, loaded);
  assert.deepEqual(Object.keys(saved), Object.keys(defaults));
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.deepEqual(noise, []);
  await context.close();
});

test('unreadable JSON loads the defaults, and the first save replaces it', async () => {
  const { page, context } = await openWithStorage({ 'keyloft.settings': '{"theme":"dark",' });
  const loaded = await page.evaluate(() => window.services.settings.loadSettings());
  assert.equal(loaded.theme, 'system');
  assert.equal((await storage(page))['keyloft.settings'], '{"theme":"dark",');
  await page.evaluate(() => window.services.settings.persistAndApply(window.services.settings.loadSettings(), []));
  assert.equal(JSON.parse((await storage(page))['keyloft.settings']).theme, 'system');
  await context.close();
});

test('the legacy record moves to the new key and survives a reload', async () => {
  const { page, context } = await openWithStorage({
    'notewell.settings': JSON.stringify({ theme: 'light', locale: 'ru' })
  });
  const first = await page.evaluate(() => window.services.settings.loadSettings());
  assert.equal(first.locale, 'ru');
  const after = await storage(page);
  assert.equal(after['notewell.settings'], undefined);
  assert.equal(JSON.parse(after['keyloft.settings']).locale, 'ru');
  await page.reload();
  await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
  assert.equal((await page.evaluate(() => window.services.settings.loadSettings())).locale, 'ru');
  await context.close();
});

test('the system theme follows the browser, and ?ui=mobile sets the mobile form at load', async () => {
  const { page, context } = await openWithStorage({}, { query: '?ui=mobile', colorScheme: 'dark' });
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-ui-platform')), 'mobile');
  assert.equal(await page.evaluate(() => window.services.settings.applyTheme('system')), 'dark');
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor),
    'rgb(18, 20, 26)'
  );
  const caps = await page.evaluate(() => window.services.platform.loadCapabilities());
  assert.equal(caps.uiPlatform, 'mobile');
  assert.equal(caps.os, 'android');
  assert.equal(caps.nativeAudio, false);
  await context.close();
});

test('the install id is made once and kept across page loads', async () => {
  const { page, context } = await openWithStorage({ 'keyloft.install-id': 'bad.id' });
  const a = await page.evaluate(() =>
    window.services.client.readOrCreateInstallId(window.services.client.safeLocalStorage())
  );
  assert.match(a, /^[0-9a-f-]{36}$/);
  await page.reload();
  await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
  const b = await page.evaluate(() =>
    window.services.client.readOrCreateInstallId(window.services.client.safeLocalStorage())
  );
  assert.equal(b, a);
  await context.close();
});
