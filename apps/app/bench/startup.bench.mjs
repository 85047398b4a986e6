// Start-up of the real window against a bare WebKitGTK window, alternating the two in one run:
// from asking WebKitWebDriver for a session (which starts the program) until the page shows the
// demo piece's header line. Both go through the same driver and polling, so their costs cancel.
// Usage: node apps/app/bench/startup.bench.mjs [rounds]   (needs the automation build)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { WindowSession } from '../native/tests/window/harness.mjs';

const here = fileURLToPath(new URL('./startup/', import.meta.url));
const rounds = Number(process.argv[2] ?? 8);
const HEADER = 'simple.mid · 120 BPM · 0.00s / 2.40s';
const POLL_MS = 5;

const build = mkdtempSync(join(tmpdir(), 'keyloft-startup-bench-'));
const minimal = join(build, 'minimal-window');
const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' })
  .trim()
  .split(/\s+/);
execFileSync('cc', ['-O2', '-o', minimal, join(here, 'minimal-window.c'), ...flags]);

const shows = (app) =>
  app.script(`return document.querySelector(".meta")?.textContent.trim() === ${JSON.stringify(HEADER)}`);

async function once(kind) {
  const options =
    kind === 'minimal'
      ? { binary: minimal, args: [`file://${join(here, 'minimal.html')}`], ready: () => true }
      : { ready: () => true };
  const app = await WindowSession.start(options);
  try {
    await app.waitFor(() => shows(app), 30_000, POLL_MS);
    return performance.now() - app.requestedAt;
  } finally {
    await app.stop();
  }
}

const times = { minimal: [], keyloft: [] };
try {
  // One warm-up each: the first start pays for the disk cache.
  await once('minimal');
  await once('keyloft');
  for (let i = 0; i < rounds; i++) {
    for (const kind of i % 2 ? ['keyloft', 'minimal'] : ['minimal', 'keyloft']) times[kind].push(await once(kind));
  }
} finally {
  rmSync(build, { recursive: true, force: true });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
for (const [kind, xs] of Object.entries(times)) {
  console.log(`${kind.padEnd(8)} median ${median(xs).toFixed(0)} ms  (${xs.map((x) => x.toFixed(0)).join(', ')})`);
}
console.log(`ratio    ${(median(times.keyloft) / median(times.minimal)).toFixed(2)}x (target 1.10x or less)`);
