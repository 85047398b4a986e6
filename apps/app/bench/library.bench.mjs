// The library page in chromium with a large saved library (the bridge answered in the page):
// the longest main-thread task while the list loads and renders, while a title filter is typed
// and cleared, and while the list is scrolled from top to bottom. 500 items give the baseline.
// Usage: npm run build, then node bench/library.bench.mjs
import { readFileSync } from 'node:fs';
import { launchBrowser, serveDir } from '../e2e/harness.mjs';
import { installLibraryFake } from '../e2e/library-fake.mjs';

const midiBase64 = readFileSync('/usr/share/mma/lib/pflib/rock1.mid').toString('base64');

async function measure(browser, url, count) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push({ at: e.startTime, ms: e.duration });
    }).observe({ type: 'longtask', buffered: true });
  });
  await page.addInitScript(installLibraryFake, { count, midiBase64 });
  const phase = async (run) => {
    const from = await page.evaluate(() => performance.now());
    await run();
    await page.waitForTimeout(300);
    return page.evaluate((t) => Math.max(0, ...window.__longTasks.filter((x) => x.at >= t).map((x) => x.ms)), from);
  };
  const load = await phase(async () => {
    await page.goto(url);
    await page.waitForFunction(
      (n) =>
        document.querySelector('.saved-list')?.dataset.count === String(n) &&
        document.querySelectorAll('.saved-list button').length > 0,
      count,
      {
        timeout: 60_000
      }
    );
  });
  const field = page.getByPlaceholder('Filter by title');
  const filter = await phase(async () => {
    await field.pressSequentially('rondo', { delay: 60 });
    await page.waitForFunction(
      (n) =>
        document.querySelector('.saved-list')?.dataset.count === String(n) &&
        document.querySelectorAll('.saved-list button').length > 0,
      count / 10
    );
    await field.fill('');
    await page.waitForFunction(
      (n) =>
        document.querySelector('.saved-list')?.dataset.count === String(n) &&
        document.querySelectorAll('.saved-list button').length > 0,
      count
    );
  });
  const scroll = await phase(async () => {
    for (let i = 0; i < 40; i += 1) {
      await page.evaluate(() => document.querySelector('.saved-list').scrollBy(0, 600));
      await page.waitForTimeout(16);
    }
  });
  await context.close();
  return { load, filter, scroll };
}

const server = await serveDir();
const browser = await launchBrowser();
try {
  for (const count of [500, 5000]) {
    const r = await measure(browser, server.url + '/', count);
    console.log(
      `library page, ${count} items: longest task while listing ${r.load.toFixed(0)} ms, ` +
        `filtering ${r.filter.toFixed(0)} ms, scrolling ${r.scroll.toFixed(0)} ms`
    );
  }
} finally {
  await browser.close();
  await server.close();
}
