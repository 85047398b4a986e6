// The falling-notes roll in Debian's chromium: mount time, script time per frame while playing,
// and long tasks after mount, for a 20,000-note piece beside a 200-note baseline.
//
//   cd apps/app && node bench/roll.bench.mjs
//
// Prints figures; not a test, nothing is asserted.
import { launchBrowser, serveDir } from '../e2e/harness.mjs';
import { buildTestPage } from '../e2e/kit-page.mjs';

const FRAMES = 600;

const server = await serveDir(await buildTestPage('roll'));
const browser = await launchBrowser();
try {
  for (const count of [200, 20000]) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.addInitScript(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: 'longtask', buffered: true });
    });
    const started = Date.now();
    await page.goto(`${server.url}/?notes=${count}`);
    await page.waitForFunction(() => window.roll);
    const loadMs = Date.now() - started;
    const result = await page.evaluate(async (frames) => {
      const mountedAt = performance.now();
      // Let the first paint of the mounted roll land before playing.
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const firstPaintMs = performance.now() - mountedAt;
      const script = [];
      const gaps = [];
      let last = null;
      let t = 0;
      await new Promise((done) => {
        const step = (now) => {
          if (last !== null) gaps.push(now - last);
          last = now;
          const s = performance.now();
          t += 1 / 60;
          window.roll.setTime(t);
          script.push(performance.now() - s);
          if (script.length < frames) requestAnimationFrame(step);
          else done();
        };
        requestAnimationFrame(step);
      });
      const sorted = (a) => [...a].sort((x, y) => x - y);
      const pct = (a, p) => sorted(a)[Math.min(a.length - 1, Math.floor(a.length * p))];
      const after = window.__longTasks.filter((e) => e.start >= mountedAt);
      return {
        mountMs: window.roll.mountMs,
        firstPaintMs,
        scriptP50: pct(script, 0.5),
        scriptP95: pct(script, 0.95),
        frameP95: pct(gaps, 0.95),
        longTasksAfterMount: after.length,
        longestAfterMount: after.reduce((m, e) => Math.max(m, e.duration), 0)
      };
    }, FRAMES);
    const f = (n) => n.toFixed(2);
    console.log(
      `${String(count).padStart(6)} notes: load ${loadMs} ms, mount ${f(result.mountMs)} ms, first paint after mount ${f(result.firstPaintMs)} ms, ` +
        `script/frame p50 ${f(result.scriptP50)} ms p95 ${f(result.scriptP95)} ms, frame gap p95 ${f(result.frameP95)} ms, ` +
        `long tasks after mount ${result.longTasksAfterMount} (longest ${f(result.longestAfterMount)} ms)`
    );
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
