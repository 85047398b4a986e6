import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchBrowser } from './harness.mjs';
import { serveServicesPage } from './services-page.mjs';

let site, browser;

before(async () => {
  // No backend is needed here; the address only has to be loopback.
  site = await serveServicesPage('http://127.0.0.1:9');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.close();
});

test('in a plain browser the shell bindings fall back: no shell, a download for saving', async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(site.url + '/');
  await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
  const state = await page.evaluate(async () => {
    const { shell } = window.services;
    let rejected = '';
    try {
      await shell.invokeCommand('platform_capabilities');
    } catch (e) {
      rejected = e.message;
    }
    return { inShell: shell.isShellRuntime(), version: await shell.getAppVersion(), rejected };
  });
  assert.deepEqual(state, {
    inShell: false,
    version: '—',
    rejected: 'Native command "platform_capabilities" is not available outside the desktop app'
  });
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: 10000 }),
    page.evaluate(async () => {
      const { files } = window.services;
      const path = await files.saveDialog({ defaultPath: '/home/user/Music/Minuet.mid' });
      await files.writeFile(path, new Uint8Array([77, 84, 104, 100]));
    })
  ]);
  assert.equal(download.suggestedFilename(), 'Minuet.mid');
  assert.deepEqual([...(await readFile(await download.path()))], [77, 84, 104, 100]);
  await context.close();
});
