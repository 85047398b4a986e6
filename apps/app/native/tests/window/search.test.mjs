// The search panel in the real window: a term searched in loopback BitMidi and Internet Archive
// fakes through the native commands, a hit opened (downloaded and saved), and opened again from
// the saved library.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';
import { pageEntryScript } from './page-entry.mjs';

// A real Standard MIDI File from a Debian package (mma's examples).
const song = readFileSync('/usr/share/doc/mma/examples/after/cresc.mid');

function startSites(requests) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    requests.push({ path: url.pathname, query: Object.fromEntries(url.searchParams) });
    const json = (body) => {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify(body));
    };
    if (url.pathname === '/api/midi/search') {
      return json({ result: { results: [{ id: 4242, name: 'Crescendo', slug: 'crescendo' }], total: 1, pageTotal: 1 } });
    }
    if (url.pathname === '/advancedsearch.php') {
      return json({ response: { docs: [{ identifier: 'cresc-archive', title: ['Crescendo (archive)'] }], numFound: 1 } });
    }
    if (url.pathname === '/uploads/4242.mid') return res.end(song);
    res.statusCode = 404;
    res.end('no');
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}


const text = (app, css) => app.script(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);

async function typeInto(app, css, keys) {
  const found = await app.request('POST', app.session('/element'), { using: 'css selector', value: css });
  const id = Object.values(found)[0];
  await app.request('POST', app.session(`/element/${id}/value`), { text: keys });
}

describe('search in the window', { timeout: 180_000 }, () => {
  let app, server;
  const requests = [];
  before(async () => {
    server = await startSites(requests);
    const base = `http://127.0.0.1:${server.address().port}`;
    app = await WindowSession.start({ env: { KEYLOFT_TEST_BITMIDI_BASE: base, KEYLOFT_TEST_ARCHIVE_BASE: base } });
    // The catalogue searches go through the native commands, not the backend.
    await app.script(`localStorage.setItem('keyloft.flags.v1', ${JSON.stringify(
      JSON.stringify({ fetched_at: '', etag: '', config_version: 1, schema_version: 1, ctx_hash: 'seeded', flags: { 'search.catalog_backend': 'ipc' } })
    )}); return true;`);
    await app.script(`${await pageEntryScript('e2e/search-page/window.ts', 'keyloftSearch')}\nreturn true;`);
  });
  after(async () => {
    await app?.stop();
    server?.close();
  });

  test('a term finds rows in both catalogues; opening a hit saves it, the second open reads the library', async () => {
    await typeInto(app, '#search-q', 'crescendo\uE007');
    await app.waitFor(() => text(app, '.search-results .count').then((t) => t === 'Showing 2 results'));
    const searches = requests.filter((r) => r.path !== '/uploads/4242.mid');
    assert.deepEqual(
      searches.map((r) => [r.path, r.query.q ?? null]).sort(),
      [
        ['/advancedsearch.php', '(crescendo) AND format:(MIDI)'],
        ['/api/midi/search', 'crescendo']
      ]
    );
    assert.deepEqual(
      await app.script(`return [...document.querySelectorAll('[role=option] .shell-list-row__title')].map((e) => e.textContent)`),
      ['Crescendo', 'Crescendo (archive)']
    );

    await app.click('.catalog-row');
    await app.waitFor(() => text(app, '.open-row .selected').then((t) => t === 'Selected: Crescendo (BitMidi)'));
    await app.click('.open-row .open');
    await app.waitFor(() => text(app, '.open-row [role=status]:not(.selected)').then((t) => t === 'Downloaded and saved'));
    const opened = await app.script(`return document.getElementById('search-under-test').dataset.opened`);
    // The library names the opened song after its title.
    assert.match(opened, /^Crescendo\.mid:[1-9]\d*$/);
    const saved = join(app.home, 'cache', 'com.keyloft.app', 'midi-saved', 'bitmidi', '4242.mid');
    assert.deepEqual(readFileSync(saved), song);
    assert.equal(requests.filter((r) => r.path === '/uploads/4242.mid').length, 1);

    await app.click('.open-row .open');
    await app.waitFor(() => text(app, '.open-row [role=status]:not(.selected)').then((t) => t === 'Opened from library'));
    assert.equal(requests.filter((r) => r.path === '/uploads/4242.mid').length, 1, 'the second open downloads nothing');
  });

  test('offline, in Russian: one Russian line names both catalogues, the raw texts only under Details', async () => {
    // The catalogues' loopback site goes away: every request is refused.
    server.closeAllConnections();
    await new Promise((ok) => server.close(ok));
    server = null;
    await app.script('window.keyloftSearchSetLocale("ru"); return true');
    await app.script(`const q = document.querySelector('#search-q'); q.value = ''; q.dispatchEvent(new Event('input')); return true`);
    await typeInto(app, '#search-q', 'offline\uE007');
    await app.waitFor(() => app.script(`return !!document.querySelector('.search-results [role=alert]')`));
    const shown = await app.script(`
      const list = document.querySelector('.search-results');
      return {
        alerts: [...list.querySelectorAll('[role=alert]')].map((e) => e.textContent.trim()),
        visible: list.innerText,
        summary: list.querySelector('details summary')?.textContent ?? null,
        detail: list.querySelector('details pre')?.textContent ?? ''
      };`);
    assert.deepEqual(shown.alerts, [
      'Нет связи с BitMidi и Internet Archive — проверьте подключение к интернету и повторите поиск.'
    ]);
    assert.equal(shown.summary, 'Подробности');
    assert.doesNotMatch(shown.visible, /failed|Network|request/i, 'no native English text is visible');
    assert.match(shown.detail, /^BitMidi: .+\nInternet Archive: .+$/);
  });
});
