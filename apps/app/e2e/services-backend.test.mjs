import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './harness.mjs';
import { serveServicesPage } from './services-page.mjs';
import { startFakeBackend } from '@keyloft/api-client/test-support';

let backend, site, browser;

before(async () => {
  backend = await startFakeBackend({ maxStallMs: 20000 });
  site = await serveServicesPage(backend.url);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.close();
  await backend?.close();
});

/** A fresh page on the services site, recording anything that reaches the console. */
async function openPage() {
  const page = await browser.newPage();
  const noise = [];
  page.on('console', (m) => noise.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => noise.push(`pageerror: ${e.message}`));
  await page.goto(site.url + '/');
  await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
  return { page, noise };
}

function reset() {
  backend.state.modes = {};
  backend.state.flags = { 'feedback.enabled': false };
  backend.state.etag = '"v1"';
  backend.state.requests.length = 0;
  backend.state.preflights.length = 0;
}

test(
  'flags cross origin: the ETag is readable, cached, and sent back as If-None-Match',
  { timeout: 30000 },
  async () => {
    reset();
    const { page, noise } = await openPage();
    assert.equal(await page.evaluate(() => window.services.flags.refreshFlags()), 'ok');
    const cached = JSON.parse(await page.evaluate(() => localStorage.getItem('keyloft.flags.v1')));
    assert.equal(cached.etag, '"v1"');
    assert.equal(cached.flags['feedback.enabled'], false);
    assert.equal(await page.evaluate(() => window.services.flags.feedbackEnabled()), false);

    // A new page life reads the ETag from the cache and gets 304.
    await page.reload();
    await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
    assert.equal(await page.evaluate(() => window.services.flags.refreshFlags()), 'ok');
    const flagReqs = backend.requestsTo('/v1/flags');
    assert.equal(flagReqs.length, 2);
    assert.equal(flagReqs[1].headers['if-none-match'], '"v1"');
    assert.match(flagReqs[0].headers['x-install-id'], /^[A-Za-z0-9_-]{8,128}$/);
    assert.equal(flagReqs[0].query.platform, 'linux');
    assert.equal(await page.evaluate(() => window.services.flags.feedbackEnabled()), false);
    assert.deepEqual(noise, []);
    await page.close();
  }
);

test('events, feedback and search go through cross origin with one install id', { timeout: 30000 }, async () => {
  reset();
  const { page, noise } = await openPage();
  const result = await page.evaluate(async () => {
    const s = window.services;
    return {
      event: await s.telemetry.trackSongOpen('bitmidi:42'),
      feedback: await s.feedback.submitFeedback({ screen: 'about', source: 'form', message: ' hello ' }),
      search: (await s.client.searchBitmidi('minuet', 1)).results.length,
      installId: localStorage.getItem('keyloft.install-id')
    };
  });
  assert.deepEqual(result.event, { stored: true });
  assert.equal(result.feedback, true);
  assert.equal(result.search, 1);
  const [event] = backend.requestsTo('/v1/events');
  const [feedback] = backend.requestsTo('/v1/feedback');
  assert.equal(event.body.userId, result.installId);
  assert.equal(feedback.body.userId, result.installId);
  assert.equal(feedback.body.message, 'hello');
  assert.ok(backend.state.preflights.includes('/v1/events'), 'the JSON posts are preflighted');
  assert.deepEqual(noise, []);
  await page.close();
});

for (const mode of ['stall', 'stall-body', 'garbage', 'error', 'down']) {
  test(
    `with the backend ${mode}, every request ends in time and nothing reaches the user`,
    { timeout: 30000 },
    async () => {
      reset();
      const { page, noise } = await openPage();
      const closed =
        mode === 'down'
          ? await startFakeBackend().then(async (b) => {
              await b.close();
              return b.url;
            })
          : null;
      if (mode !== 'down') {
        for (const path of ['/v1/flags', '/v1/events', '/v1/feedback', '/v1/search/bitmidi'])
          backend.state.modes[path] = mode;
      }
      const before = await page.evaluate(() => document.body.innerText);
      const outcome = await page.evaluate(async (deadUrl) => {
        const s = window.services;
        if (deadUrl) s.client.configureApiClient({ getBaseUrl: () => deadUrl });
        const t0 = performance.now();
        const timed = async (p) => {
          try {
            return { value: await p, ms: performance.now() - t0 };
          } catch (e) {
            return { error: String(e && e.name), ms: performance.now() - t0 };
          }
        };
        const [flags, event, feedback, search] = await Promise.all([
          deadUrl ? Promise.resolve({ value: 'skipped', ms: 0 }) : timed(s.flags.refreshFlags()),
          timed(s.telemetry.trackSongOpen('bitmidi:1')),
          timed(s.feedback.submitFeedback({ screen: 'about', source: 'form', message: 'x' })),
          timed(s.client.searchBitmidi('x', 0, { timeoutMs: 1500 }))
        ]);
        s.errors.reportError('network');
        await new Promise((r) => setTimeout(r, 100));
        return { flags, event, feedback, search };
      }, closed);
      if (mode !== 'down') assert.equal(outcome.flags.value, 'error');
      assert.ok(outcome.event.value === null || outcome.event.value?.stored === false, JSON.stringify(outcome.event));
      assert.equal(outcome.feedback.value, false);
      assert.ok('error' in outcome.search, 'the search fails');
      for (const [name, r] of Object.entries(outcome)) assert.ok(r.ms < 4800, `${name} took ${r.ms} ms`);
      assert.equal(await page.evaluate(() => document.body.innerText), before);
      assert.deepEqual(
        noise.filter((n) => !n.startsWith('error: Failed to load resource')),
        []
      );
      await page.close();
    }
  );
}
