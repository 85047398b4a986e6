// The window when its web process dies: the page comes back (once more after a
// pause when it dies again at once), the dead page's listeners are dropped, and
// a process that keeps dying leaves a plain error text, not a blank window.
// WebDriver ends its session with the crashed page, so after the first kill
// the program is followed through the lines it writes to stderr.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';

describe('web process recovery', { timeout: 180_000 }, () => {
  let app;
  before(async () => {
    app = await WindowSession.start();
  });
  after(async () => {
    await app?.stop();
  });

  const count = (line) => app.driverLog.split('\n').filter((l) => l.includes(line)).length;
  const logged = (line, times) => app.waitFor(() => count(line) >= times, 20_000);

  test('a killed web process reloads the page, at once and then after a pause, then shows an error text', async () => {
    const listeners = await app.run(`const bridge = window.__KEYLOFT_INTERNALS__;
      await bridge.invoke('plugin:event|listen', { event: 'crash-test', target: { kind: 'Any' }, handler: bridge.transformCallback(() => {}) });
      return (await (await fetch('/__keyloft__/test/bridge')).json()).listeners;`);
    assert.ok(listeners.value >= 1);
    const loads = count('window-test: page loaded');

    assert.ok(app.killWebProcesses() > 0);
    await logged("the page's web process crashed; reloading the page", 1);
    assert.equal(count('window-test: page process ended; 0 listeners left'), 1, app.driverLog);
    await logged('window-test: page loaded', loads + 1);

    // Dies again at once: back after a pause.
    assert.ok(app.killWebProcesses() > 0);
    await logged('reloading the page after a pause', 1);
    await logged('window-test: page loaded', loads + 2);

    // And again: the window shows the error text instead of staying blank.
    assert.ok(app.killWebProcesses() > 0);
    await logged('showing the error text', 1);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(count('window-test: page loaded'), loads + 2, 'no further reload');
    assert.ok(app.programRunning(), 'the program keeps running');
  });
});
