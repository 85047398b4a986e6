// Memory of the web process across opening and closing a piece in the real window (the automation
// build under Xvfb, driven through WebKitWebDriver): the piece is opened from the library as a
// user does, then 200 times the learn screen is left for the library and the piece opened again.
// After the first opening and after the last, the web process's RSS and PSS are read after 10 s
// idle, once a full collection has run (the automation build's collection call) and they hold
// still, and again after allocation pressure (see window-bench.mjs). Beside the figures after the
// collection, the size of the JavaScript heap itself: what the page's code holds, apart from
// WebKit's native memory. For the five-note demo and the 20,000-note stress piece, each in a
// fresh profile.
//
//   node apps/app/bench/learn-memory-window.bench.mjs [cycles] [demo|stress]
//   (needs the pages and the automation build; without a piece's id, both pieces)
//
// Prints figures; nothing is asserted. Target: after the cycles within 10 % of the first opening.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { WindowSession, alsaToFile, pagesDir } from '../native/tests/window/harness.mjs';
import { stressFile } from './stress-file.mjs';
import {
  collectedMemory,
  fullyCollectedMemory,
  loadAverage,
  openPiece,
  seedLibrary,
  startOnLibrary,
  webProcessMemory
} from './window-bench.mjs';

const cycles = Number(process.argv[2] ?? 200);
const only = process.argv[3];
const allPieces = [
  { label: 'demo (5 notes)', id: 'demo', bytes: readFileSync(join(pagesDir, 'fixtures/simple.mid')) },
  { label: 'stress (20,000 notes)', id: 'stress', bytes: Buffer.from(stressFile()) }
];
const pieces = allPieces.filter((p) => !only || p.id === only);
if (pieces.length === 0) throw new Error(`no piece "${only}": demo or stress`);

const mb = (n) => `${n.toFixed(0)} MB`;
const IDLE_MS = 10_000;
// The web process after 10 s idle, after a full collection, then after allocation pressure.
async function settle(app) {
  await new Promise((r) => setTimeout(r, IDLE_MS));
  const idle = webProcessMemory(app);
  const full = await fullyCollectedMemory(app);
  return { idle, full, ...(await collectedMemory(app)) };
}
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
    const first = { ...(await settle(app)), ...(await pageCounts(app)) };
    const started = performance.now();
    await openPiece(app, `${id}.mid`, cycles);
    const seconds = (performance.now() - started) / 1000;
    const after = { ...(await settle(app)), ...(await pageCounts(app)) };
    console.log(
      `${label}: after 10 s idle RSS ${mb(first.idle.rss)} -> ${mb(after.idle.rss)} (ratio ${(after.idle.rss / first.idle.rss).toFixed(2)}), ` +
        `PSS ${mb(first.idle.pss)} -> ${mb(after.idle.pss)} (ratio ${(after.idle.pss / first.idle.pss).toFixed(2)})`
    );
    console.log(
      `${label}: after a full collection RSS ${mb(first.full.rss)} -> ${mb(after.full.rss)} (ratio ${(after.full.rss / first.full.rss).toFixed(2)}), ` +
        `PSS ${mb(first.full.pss)} -> ${mb(after.full.pss)} (ratio ${(after.full.pss / first.full.pss).toFixed(2)}) (target 1.10 or less); ` +
        `of it the JavaScript heap ${first.full.jsHeap.toFixed(1)} MB (${first.full.jsObjects} objects) -> ` +
        `${after.full.jsHeap.toFixed(1)} MB (${after.full.jsObjects} objects)`
    );
    console.log(
      `${label}: allocation pressure, after the first opening RSS ${mb(first.rss)}, PSS ${mb(first.pss)}; ` +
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
