// Memory of the web process across opening and closing a piece in the real window (the automation
// build under Xvfb, driven through WebKitWebDriver): the piece is opened from the library as a
// user does, then 200 times the learn screen is left for the library and the piece opened again.
// After the first opening and after the last, WebKit collects the page's JavaScript objects (the
// test variant's "/__keyloft__/test/gc") and the web process's RSS and PSS are read once they
// hold still. For the five-note demo and the 20,000-note stress piece, each in a fresh profile.
//
//   node apps/app/bench/learn-memory-window.bench.mjs [cycles]   (needs the pages and the automation build)
//
// Prints figures; nothing is asserted. Target: after the cycles within 10 % of the first opening.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { WindowSession, alsaToFile, pagesDir } from '../native/tests/window/harness.mjs';
import { stressFile } from './stress-file.mjs';
import { collectedMemory, loadAverage, openPiece, seedLibrary, startOnLibrary } from './window-bench.mjs';

const cycles = Number(process.argv[2] ?? 200);
const pieces = [
  { label: 'demo (5 notes)', id: 'demo', bytes: readFileSync(join(pagesDir, 'fixtures/simple.mid')) },
  { label: 'stress (20,000 notes)', id: 'stress', bytes: Buffer.from(stressFile()) }
];

const mb = (n) => `${n.toFixed(0)} MB`;
// What the page holds that a leak would grow: native event listeners and elements.
const pageCounts = async (app) =>
  (
    await app.run(`const { listeners } = await (await fetch('/__keyloft__/test/bridge')).json();
      return { listeners, elements: document.getElementsByTagName('*').length };`)
  ).value;

async function once({ label, id, bytes }) {
  const dir = mkdtempSync(join(tmpdir(), 'keyloft-memory-bench-'));
  const app = await WindowSession.start({ env: alsaToFile(dir), setup: (home) => seedLibrary(home, { id, bytes }) });
  try {
    await startOnLibrary(app);
    await openPiece(app, `${id}.mid`);
    const first = { ...(await collectedMemory(app)), ...(await pageCounts(app)) };
    const started = performance.now();
    await openPiece(app, `${id}.mid`, cycles);
    const seconds = (performance.now() - started) / 1000;
    const after = { ...(await collectedMemory(app)), ...(await pageCounts(app)) };
    console.log(
      `${label}: after the first opening RSS ${mb(first.rss)}, PSS ${mb(first.pss)}; ` +
        `after ${cycles} more (${seconds.toFixed(0)} s) RSS ${mb(after.rss)}, PSS ${mb(after.pss)}; ` +
        `ratio RSS ${(after.rss / first.rss).toFixed(2)}, PSS ${(after.pss / first.pss).toFixed(2)} (target 1.10 or less); ` +
        `native listeners ${first.listeners} -> ${after.listeners}, elements ${first.elements} -> ${after.elements}`
    );
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

console.log(`start: ${loadAverage()}`);
for (const piece of pieces) await once(piece).catch((e) => console.log(`${piece.label}: ${e.message}`));
console.log(`end: ${loadAverage()}`);
