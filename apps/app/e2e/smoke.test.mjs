import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { serveDir, launchBrowser } from './harness.mjs';

let server, browser;
before(async () => {
  server = await serveDir();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('the built pages start in a plain browser', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url + '/');
  await page.waitForSelector('main');
  assert.deepEqual(errors, []);
  await page.close();
});
