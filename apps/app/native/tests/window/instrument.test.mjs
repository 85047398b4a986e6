// The connect panel in the real window against our fake BlueZ on a private bus: the scan lists
// the piano above a nearer speaker, a press connects, a note the piano notifies reaches the
// page's listener, and a remote drop shows the lost connection.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { MIDI_CHAR, PIANO, startPanelWindow } from './instrument-window.mjs';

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
