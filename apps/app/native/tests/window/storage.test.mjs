// Local storage of the pages survives closing the window and starting again.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { test } from 'node:test';

import { WindowSession } from './harness.mjs';

test('local storage persists across runs', { timeout: 180_000 }, async () => {
  const first = await WindowSession.start();
  const home = first.home;
  try {
    const value = JSON.stringify({ written: Date.now(), text: 'ünïcode' });
    await first.script('localStorage.setItem("keyloft.window-test", arguments[0]); return true', value);
    await first.closeWindow();
    await first.stop({ keepHome: true });

    const second = await WindowSession.start({ home });
    try {
      assert.equal(await second.script('return localStorage.getItem("keyloft.window-test")'), value);
    } finally {
      await second.stop({ keepHome: true });
    }
  } finally {
    await first.stop({ keepHome: true });
    rmSync(home, { recursive: true, force: true });
  }
});
