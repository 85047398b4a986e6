// The web process's memory ceiling (window.cpp) sits above what a working page needs: WebKit
// releases memory on every poll while the footprint is above a share of it, and above the strict
// share that drops all compiled code, a stall in a playing roll. A page playing a 20,000-note
// piece must stay well below the lower (conservative) share.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openPiece, seedLibrary, startOnLibrary, webProcessFootprint } from '../../../bench/window-bench.mjs';
import { stressFile } from '../../../bench/stress-file.mjs';
import { WindowSession, alsaToFile, repoRoot } from './harness.mjs';

// The conservative share of the limit, as window.cpp sets it.
const windowSource = readFileSync(join(repoRoot, 'apps/app/native/src/window/window.cpp'), 'utf8');
const constant = (name) => Number(new RegExp(`${name} = ([0-9.]+);`).exec(windowSource)?.[1]);
const CONSERVATIVE_MB = constant('kWebMemoryLimitMb') * constant('kWebMemoryConservativeShare');
const PLAY_SECONDS = 10;

describe('web process memory in the window', { timeout: 180_000 }, () => {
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

  test('a page playing a large piece stays well below the memory ceiling', async () => {
    await openPiece(app, 'stress.mid');
    await app.script(
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play').click(); return true"
    );
    let highest = 0;
    for (let i = 0; i < PLAY_SECONDS; i++) {
      await new Promise((r) => setTimeout(r, 1000));
      highest = Math.max(highest, webProcessFootprint(app));
    }
    assert.ok(Number.isFinite(CONSERVATIVE_MB), 'the limit and its share are read from window.cpp');
    assert.ok(highest < CONSERVATIVE_MB, `footprint ${highest.toFixed(0)} MB while playing, ceiling ${CONSERVATIVE_MB} MB`);
  });
});
