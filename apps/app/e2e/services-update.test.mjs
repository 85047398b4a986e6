// The update check and the in-page update download in chromium, against a loopback manifest and
// update file server of this test (CORS on, as the download site would answer a page).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { launchBrowser } from './harness.mjs';
import { serveServicesPage } from './services-page.mjs';

const file = Buffer.from(Array.from({ length: 200_000 }, (_, i) => (i * 31) % 251));
const sha = createHash('sha256').update(file).digest('hex');

const manifest = (version) => ({
  tracks: {
    release: {
      variants: {
        standalone: {
          linux: { x86_64: { url: '/files/keyloft-update.bin', version, sha256: sha, bytes: file.length } }
        }
      }
    }
  }
});

let server, base, site, browser, page, context;
const stalled = new Set();

before(async () => {
  server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/newer/downloads.json') return res.end(JSON.stringify(manifest('0.9.0')));
    if (path === '/same/downloads.json') return res.end(JSON.stringify(manifest('0.8.42')));
    if (path === '/broken/downloads.json') return res.writeHead(500).end('{"error":"down"}');
    if (path === '/stalled/downloads.json') {
      // Headers and nothing more: the page must give up by itself.
      stalled.add(res);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.write('{"tracks":');
    }
    if (path === '/files/keyloft-update.bin') return res.writeHead(200, { 'Content-Length': file.length }).end(file);
    res.writeHead(404).end();
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${server.address().port}`;
  site = await serveServicesPage('http://127.0.0.1:9');
  browser = await launchBrowser();
  context = await browser.newContext();
  page = await context.newPage();
  await page.goto(site.url + '/');
  await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
});
after(async () => {
  for (const res of stalled) res.destroy();
  await browser?.close();
  await site?.close();
  await new Promise((ok) => server?.close(ok) ?? ok());
});

const check = (folder, timeoutMs) =>
  page.evaluate(
    async ([url, timeoutMs]) => {
      const started = performance.now();
      const result = await window.services.update.checkForUpdate({
        localVersion: '0.8.42',
        edition: 'standalone',
        platform: 'linux',
        arch: 'amd64',
        manifestUrl: url,
        ...(timeoutMs ? { timeoutMs } : {})
      });
      return { ...result, tracks: undefined, ms: performance.now() - started };
    },
    [`${base}/${folder}/downloads.json`, timeoutMs]
  );

test('the update check answers available, up to date, and network for a 500 and a stalled server', async () => {
  const available = await check('newer');
  assert.equal(available.kind, 'available');
  assert.equal(available.pending.url, `${base}/files/keyloft-update.bin`);
  assert.equal(available.pending.version, '0.9.0');
  assert.equal(available.pending.path, 'standalone.linux.x86_64');

  const same = await check('same');
  assert.equal(same.kind, 'upToDate');
  assert.equal(same.remoteVersion, '0.8.42');

  assert.deepEqual(
    { ...(await check('broken')), ms: 0 },
    { kind: 'error', reason: 'network', tracks: undefined, ms: 0 }
  );

  const gaveUp = await check('stalled', 1500);
  assert.equal(gaveUp.kind, 'error');
  assert.equal(gaveUp.reason, 'network');
  assert.ok(gaveUp.ms >= 1400 && gaveUp.ms < 10_000, `gave up after ${gaveUp.ms} ms`);
});

test('the in-page download checks the hash: a wrong one is refused and nothing is written', async () => {
  const download = (hash) =>
    page.evaluate(
      async ([url, hash, bytes]) => {
        const written = [];
        const fractions = [];
        const fs = {
          ensureDir: async () => {},
          writeFile: async (name, data) => {
            written.push([name, data.length]);
            return `/cache/updates/${name}`;
          },
          removeFile: async () => {}
        };
        const pending = {
          url,
          sha256: hash,
          bytes,
          version: '0.9.0',
          signing: 'release',
          platform: 'linux',
          arch: 'x86_64',
          edition: 'standalone',
          path: 'standalone.linux.x86_64',
          track: 'release'
        };
        const result = await window.services.update.downloadPendingUpdate(pending, {
          forceJsDownload: true,
          fs,
          onProgress: (p) => fractions.push(p.fraction)
        });
        return { result, written, first: fractions[0], last: fractions.at(-1), reports: fractions.length };
      },
      [`${base}/files/keyloft-update.bin`, hash, file.length]
    );

  const wrong = await download('0'.repeat(64));
  assert.deepEqual(wrong.result, { ok: false, reason: 'hash' });
  assert.deepEqual(wrong.written, []);

  const right = await download(sha.toUpperCase());
  assert.deepEqual(right.result, { ok: true, localPath: '/cache/updates/keyloft-update.bin' });
  assert.deepEqual(right.written, [['keyloft-update.bin', file.length]]);
  assert.equal(right.first, 0);
  assert.equal(right.last, 1);
  assert.ok(right.reports >= 2);
});
