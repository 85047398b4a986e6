// The learn "midi" screen of the built pages in Debian's chromium, playing for 10 s: the frame
// interval distribution and the long tasks after play starts, for the 20,000-note stress piece
// beside the five-note demo piece as a baseline in the same run.
//
//   cd apps/app && npm run build && node bench/learn-midi.bench.mjs
//
// The piece reaches the screen as the start-up demo file. Prints figures; nothing is asserted.
import { readFileSync } from 'node:fs';
import { launchBrowser, seedLocalStorage, serveDir, BUILD_DIR } from '../e2e/harness.mjs';
import { stressFile } from './stress-file.mjs';

const SECONDS = 10;
const pieces = [
  ['demo (5 notes)', readFileSync(`${BUILD_DIR}/fixtures/simple.mid`)],
  ['stress (20,000 notes)', Buffer.from(stressFile())]
];

const site = await serveDir();
const browser = await launchBrowser();
try {
  for (const [label, bytes] of pieces) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await seedLocalStorage(page, { 'keyloft.settings': JSON.stringify({ mode: 'learn', learnSubmode: 'midi' }) });
    await page.route('**/fixtures/simple.mid', (route) =>
      route.fulfill({ status: 200, contentType: 'audio/midi', body: bytes })
    );
    await page.addInitScript(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: 'longtask', buffered: true });
    });
    const started = Date.now();
    await page.goto(site.url + '/');
    await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
    await page.getByRole('button', { name: 'Play' }).waitFor();
    const readyMs = Date.now() - started;
    const result = await page.evaluate(async (seconds) => {
      const play = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play');
      const startedAt = performance.now();
      play.click();
      const gaps = [];
      let last = null;
      await new Promise((done) => {
        const step = (now) => {
          if (last !== null) gaps.push(now - last);
          last = now;
          if (now - startedAt < seconds * 1000) requestAnimationFrame(step);
          else done();
        };
        requestAnimationFrame(step);
      });
      const sorted = [...gaps].sort((a, b) => a - b);
      const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
      const after = window.__longTasks.filter((e) => e.start >= startedAt);
      const label = document.querySelector('.roll')?.getAttribute('aria-label') ?? '';
      return {
        frames: gaps.length,
        p50: pct(0.5),
        p95: pct(0.95),
        p99: pct(0.99),
        max: sorted[sorted.length - 1],
        over20: gaps.filter((g) => g > 20).length,
        over50: gaps.filter((g) => g > 50).length,
        longTasks: after.length,
        longestTask: after.reduce((m, e) => Math.max(m, e.duration), 0),
        playhead: label.replace(/.*playhead at /, '')
      };
    }, SECONDS);
    const f = (n) => n.toFixed(1);
    console.log(
      `${label}: ready ${readyMs} ms; ${result.frames} frames in ${SECONDS} s; interval p50 ${f(result.p50)} ms, ` +
        `p95 ${f(result.p95)}, p99 ${f(result.p99)}, max ${f(result.max)}; >20 ms: ${result.over20}, >50 ms: ${result.over50}; ` +
        `long tasks after play: ${result.longTasks} (longest ${f(result.longestTask)} ms); playhead ${result.playhead}`
    );
    await context.close();
  }
} finally {
  await browser.close();
  await site.close();
}
