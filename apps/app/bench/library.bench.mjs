// The library page and the pick sheet of learn "midi" in chromium with a large saved library (the
// bridge answered in the page, in a later task with the JSON parsed as the shell's bridge does):
// the longest main-thread task and the main-thread busy time while the list first loads and
// renders (the app has started on another tab, so its own start-up is not counted), while a
// title filter is typed and cleared, while the list is scrolled from top to bottom, and (pick
// sheet) while a row is opened. Rounds alternate 500 items (the baseline) and 5,000.
// Usage: npm run build, then node bench/library.bench.mjs [rounds]
import { readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { launchBrowser, serveDir } from '../e2e/harness.mjs';
import { installLibraryFake } from '../e2e/library-fake.mjs';

const midiBase64 = readFileSync('/usr/share/mma/lib/pflib/rock1.mid').toString('base64');
const rounds = Number(process.argv[2] ?? 3);

async function measure(browser, url, count, view) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push({ at: e.startTime, ms: e.duration });
    }).observe({ type: 'longtask', buffered: true });
  });
  await page.addInitScript(installLibraryFake, { count, midiBase64, mode: 'learn' });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const busyMs = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return 1000 * metrics.find((m) => m.name === 'TaskDuration').value;
  };
  const phase = async (run) => {
    const from = await page.evaluate(() => performance.now());
    const busyFrom = await busyMs();
    await run();
    await page.waitForTimeout(300);
    const longest = await page.evaluate(
      (t) => Math.max(0, ...window.__longTasks.filter((x) => x.at >= t).map((x) => x.ms)),
      from
    );
    return { longest, busy: (await busyMs()) - busyFrom };
  };
  const list = view === 'pick' ? '[role="dialog"] .saved-list' : '.saved-list';
  const shows = (n) =>
    page.waitForFunction(
      ({ css, n }) =>
        document.querySelector(css)?.dataset.count === String(n) &&
        document.querySelectorAll(`${css} button`).length > 0,
      { css: list, n },
      { timeout: 60_000 }
    );

  await page.goto(url);
  const opener =
    view === 'pick'
      ? page.getByRole('button', { name: 'Open MIDI' }).first()
      : page.getByRole('button', { name: 'Library', exact: true });
  await opener.waitFor({ timeout: 30_000 });
  await page.waitForTimeout(1500); // the app's own start-up settles

  const r = {};
  r.load = await phase(async () => {
    await opener.click();
    await shows(count);
  });
  const field = page.locator(`${view === 'pick' ? '[role="dialog"] ' : ''}input[type="search"]`);
  r.filter = await phase(async () => {
    await field.pressSequentially('rondo', { delay: 60 });
    await shows(count / 10);
    await field.fill('');
    await shows(count);
  });
  r.scroll = await phase(async () => {
    for (let i = 0; i < 40; i += 1) {
      await page.evaluate((css) => document.querySelector(css).scrollBy(0, 600), list);
      await page.waitForTimeout(16);
    }
  });
  if (view === 'pick') {
    r.open = await phase(async () => {
      await page.locator(`${list} button`).first().click();
      await page.waitForFunction(() => !document.querySelector('[role="dialog"]'), null, { timeout: 30_000 });
    });
  }
  await context.close();
  return r;
}

const fmt = (p) => `${p.longest.toFixed(0)} ms (busy ${p.busy.toFixed(0)} ms)`;
const server = await serveDir();
const browser = await launchBrowser();
try {
  for (let round = 1; round <= rounds; round += 1) {
    for (const view of ['page', 'pick']) {
      for (const count of [500, 5000]) {
        const load = loadavg()[0].toFixed(1);
        const r = await measure(browser, server.url + '/', count, view);
        const name = view === 'pick' ? 'pick sheet' : 'library page';
        console.log(
          `round ${round}, ${name}, ${count} items (load ${load}/${cpus().length}): longest task ` +
            `listing ${fmt(r.load)}, filtering ${fmt(r.filter)}, scrolling ${fmt(r.scroll)}` +
            (r.open ? `, opening a row ${fmt(r.open)}` : '')
        );
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}
