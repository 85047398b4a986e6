// The web process gives back what opening pieces leaves behind: a 20,000-note piece opened from
// the library again and again (each opening parses it and builds its roll anew) must not keep the
// process far above where it stood after the first opening once it has been idle a while.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openPiece, seedLibrary, startOnLibrary, webProcessMemory } from '../../../bench/window-bench.mjs';
import { stressFile } from '../../../bench/stress-file.mjs';
import { WindowSession, alsaToFile } from './harness.mjs';

const OPENINGS = 40;
// Each opening of this piece leaves about 2.5 MB behind until the engine collects it; 40 of them
// left uncollected come to about 100 MB.
const ALLOWED_GROWTH_MB = 50;
const SETTLE_MS = 30_000;

describe('web process memory in the window', { timeout: 240_000 }, () => {
  let app, dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'keyloft-memory-test-'));
    const bytes = Buffer.from(stressFile());
    app = await WindowSession.start({ env: alsaToFile(dir), setup: (home) => seedLibrary(home, { id: 'stress', bytes }) });
    await startOnLibrary(app);
  });
  after(async () => {
    await app?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test(`after ${OPENINGS} openings of a large piece the web process comes back near the first opening's size`, async () => {
    await openPiece(app, 'stress.mid');
    await new Promise((r) => setTimeout(r, 5000));
    const first = webProcessMemory(app).rss;
    await openPiece(app, 'stress.mid', OPENINGS);
    const end = performance.now() + SETTLE_MS;
    let now = webProcessMemory(app).rss;
    while (now - first > ALLOWED_GROWTH_MB && performance.now() < end) {
      await new Promise((r) => setTimeout(r, 1000));
      now = webProcessMemory(app).rss;
    }
    assert.ok(
      now - first <= ALLOWED_GROWTH_MB,
      `RSS ${first.toFixed(0)} MB after the first opening, ${now.toFixed(0)} MB after ${OPENINGS} more and ${SETTLE_MS / 1000} s`
    );
  });
});
