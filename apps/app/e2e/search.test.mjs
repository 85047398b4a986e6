// The search panel on a test page in Debian's chromium, searching through the loopback fake
// backend (cross origin, CORS on), and screenshots of the panel and the settings section.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { launchBrowser, seedLocalStorage } from './harness.mjs';
import { serveTestPage } from './services-page.mjs';
import { startFakeBackend } from '@keyloft/api-client/test-support';

let backend, site, browser;

before(async () => {
  backend = await startFakeBackend({ maxStallMs: 25000 });
  site = await serveTestPage('search-page', { 'import.meta.env.VITE_API_BASE': JSON.stringify(backend.url) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.close();
  await backend?.close();
});

const FLAGS_KEY = 'keyloft.flags.v1';
const flagsCache = (flags) =>
  JSON.stringify({ fetched_at: '', etag: '', config_version: 1, schema_version: 1, ctx_hash: 'seeded', flags });

async function openPage(query, { flags = {}, viewport = { width: 900, height: 700 } } = {}) {
  const page = await browser.newPage({ viewport });
  const noise = [];
  page.on('pageerror', (e) => noise.push(`pageerror: ${e.message}`));
  // A plain browser counts as a development build, whose catalogue search is native; ask the backend.
  await seedLocalStorage(page, { [FLAGS_KEY]: flagsCache({ 'search.catalog_backend': 'api', ...flags }) });
  await page.goto(`${site.url}/?${query}`);
  await page.waitForSelector('[data-ready="1"]');
  return { page, noise };
}

async function search(page, text) {
  await page.fill('#search-q', text);
  await page.press('#search-q', 'Enter');
}

test(
  'search via the backend: both catalogues asked, rows listed, a failing catalogue named in one line',
  { timeout: 60000 },
  async () => {
    backend.state.requests.length = 0;
    backend.state.modes = {};
    backend.state.searchResults = [
      { id: 'a1', title: 'Minuet in G', source: 'bitmidi', meta: { slug: 'minuet-in-g' } },
      { id: 'a2', title: 'Minuet in D', source: 'bitmidi', meta: {} }
    ];
    const { page, noise } = await openPage('view=panel');
    await search(page, '  minuet ');
    await page.waitForSelector('text=Showing 4 results');
    const searches = backend.state.requests.filter((r) => r.path.startsWith('/v1/search/'));
    assert.deepEqual(searches.map((r) => [r.path, r.query]).sort(), [
      ['/v1/search/archive', { q: 'minuet', page: '0' }],
      ['/v1/search/bitmidi', { q: 'minuet', page: '0' }]
    ]);
    const metas = await page.locator('[role=option] .shell-list-row__meta').allTextContents();
    assert.deepEqual(metas, ['BitMidi', 'BitMidi', 'Internet Archive', 'Internet Archive']);
    assert.equal(await page.locator('.more').count(), 0);

    // The archive route fails: BitMidi's rows stay, one line names the failed catalogue, the
    // backend's text only under Details.
    backend.state.modes = { '/v1/search/archive': 'error' };
    await search(page, 'minuet');
    await page.waitForSelector('text=Internet Archive did not answer — try again later.');
    assert.equal(await page.locator('.search-results details pre').textContent(), 'Internet Archive: backend failed');
    assert.equal(await page.locator('[role=option]').count(), 2);

    // Both fail: one line names both, and is the error.
    backend.state.modes = { '/v1/search/archive': 'error', '/v1/search/bitmidi': 'http' };
    await search(page, 'minuet');
    await page.waitForSelector('text=BitMidi and Internet Archive did not answer — try again later.');
    assert.equal(
      await page.locator('.search-results details pre').textContent(),
      'BitMidi: HTTP 502\nInternet Archive: backend failed'
    );
    assert.equal(await page.locator('[role=option]').count(), 0);

    // Choosing a row shows the open row; opening without a saved-library service says why.
    backend.state.modes = {};
    await search(page, 'minuet');
    await page.locator('[role=option]').first().click();
    await page.waitForSelector('text=Selected: Minuet in G (BitMidi)');
    assert.deepEqual(noise, []);
    await page.close();
  }
);

test('the settings window host shows the search section', { timeout: 30000 }, async () => {
  const { page } = await openPage('view=host', { flags: { 'youtube.enabled': false } });
  await page.waitForSelector('text=Online search sources');
  assert.deepEqual(await page.locator('[role=group] input[type=checkbox]').count(), 2);
  await page.waitForSelector('text=YouTube conversion is not available on this platform.');
  await page.close();
});

test('screenshots of the search panel and the search settings section', { timeout: 120000 }, async () => {
  const dir = process.env.SEARCH_SHOTS_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  backend.state.modes = {};
  backend.state.searchResults = Array.from({ length: 6 }, (_, i) => ({
    id: `m${i}`,
    title: ['Moonlight Sonata', 'Für Elise', 'Clair de Lune', 'Gymnopédie No. 1', 'Canon in D', 'Nocturne Op. 9'][i],
    source: 'bitmidi',
    meta: {}
  }));
  const forms = [
    ['desktop', { width: 1100, height: 760 }],
    ['mobile', { width: 390, height: 780 }]
  ];
  for (const theme of ['light', 'dark']) {
    for (const [ui, viewport] of forms) {
      const flags = { 'youtube.enabled': true, 'convert.location': 'local' };
      const { page } = await openPage(`view=panel&videos=1&theme=${theme}&ui=${ui}`, { flags, viewport });
      await search(page, 'piano');
      await page.waitForSelector('text=Showing 14 results');
      await page.locator('.catalog-row').first().click();
      await page.waitForSelector('.open-row');
      await page.screenshot({ path: `${dir}/search-panel-${theme}-${ui}.png` });
      await page.close();

      const settings = await openPage(`view=settings&videos=1&theme=${theme}&ui=${ui}`, { flags, viewport });
      await settings.page.waitForSelector('text=Clear YouTube cache (6 MB)');
      await settings.page.screenshot({ path: `${dir}/search-settings-${theme}-${ui}.png` });
      await settings.page.close();
    }
  }
});
