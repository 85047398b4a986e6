// The connect panel in the real window against our fake BlueZ on a private bus: the scan lists
// the piano above a nearer speaker, a press connects, a note the piano notifies reaches the
// page's listener, and a remote drop shows the lost connection.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { WindowSession } from './harness.mjs';
import { MIDI_CHAR, PIANO, startPanelWindow } from './instrument-window.mjs';
import { pageEntryScript } from './page-entry.mjs';

describe('connect panel in the window', { timeout: 180_000 }, () => {
  let w;
  before(async () => {
    w = await startPanelWindow();
  });
  after(async () => {
    await w?.stop();
  });

  test('scan lists the piano first, a press connects, a note arrives, a remote drop shows the lost connection', async () => {
    const { app, bluez, frame } = w;
    const titles = await w.connect();
    assert.deepEqual(titles, ['Piano', 'Speaker']);
    assert.match(await app.script(`return document.querySelector('#instrument-under-test .midi-toggle').textContent`), /BLE MIDI · connected/);

    await bluez.cmd({ op: 'notify', address: PIANO, characteristic: MIDI_CHAR, value: [0x80, 0x80, 0x90, 60, 100] });
    await app.waitFor(() => frame('notes').then((n) => n === '1'));
    assert.deepEqual(await app.script('return window.__arrivals.map(([note, velocity]) => [note, velocity])'), [[60, 100]]);

    await bluez.cmd({ op: 'drop', address: PIANO });
    await app.waitFor(() => frame('state').then((s) => s === 'disconnected'));
    assert.equal(await frame('toast'), 'Connection lost');
    assert.match(await app.script(`return document.querySelector('#instrument-under-test .midi-toggle').textContent`), /BLE MIDI · disconnected/);
  });
});

describe('connect panel without a system bus', { timeout: 180_000 }, () => {
  let app, dir;
  before(async () => {
    // The system bus's socket is missing, as on a machine without D-Bus running.
    dir = mkdtempSync(join(tmpdir(), 'keyloft-nobus-'));
    app = await WindowSession.start({
      env: { DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${join(dir, 'system_bus_socket')}` }
    });
    await app.script(`${await pageEntryScript('e2e/instrument-page/window.ts', 'keyloftInstrument')}\nreturn true;`);
  });
  after(async () => {
    await app?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('a scan says Bluetooth is unavailable in words; the D-Bus text only under Details', async () => {
    await app.click('#instrument-under-test .midi-toggle');
    await app.waitFor(() => app.script(`return !!document.querySelector('#instrument-under-test .scan')`));
    if (!(await app.script(`return !!document.querySelector('#instrument-under-test [role=alert]')`))) {
      await app.click('#instrument-under-test .scan');
    }
    await app.waitFor(() => app.script(`return !!document.querySelector('#instrument-under-test [role=alert]')`));
    const shown = await app.script(`
      const panel = document.querySelector('#instrument-under-test');
      return {
        alert: panel.querySelector('[role=alert]').textContent.trim(),
        visible: panel.innerText,
        summary: panel.querySelector('details summary')?.textContent ?? null,
        open: panel.querySelector('details')?.open ?? null,
        detail: panel.querySelector('details pre')?.textContent ?? ''
      };`);
    assert.match(shown.alert, /^Bluetooth is not available: the system message bus is not running\./);
    assert.doesNotMatch(shown.visible, /DBus|dbus|system_bus_socket|org\.freedesktop/);
    assert.equal(shown.summary, 'Details');
    assert.equal(shown.open, false);
    assert.match(shown.detail, /org\.freedesktop\.DBus\.Error\.FileNotFound/);
  });
});
