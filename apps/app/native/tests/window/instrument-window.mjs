// The connect panel mounted over the real window's page (the page entry
// e2e/instrument-page/window.ts), with our fake BlueZ on a private bus that hears a nearer
// speaker and a farther piano; for the window test and the latency bench.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { WindowSession } from './harness.mjs';
import { MIDI_CHAR, MIDI_SERVICE, startFakeBluez } from './fake-bluez.mjs';
import { pageEntryScript } from './page-entry.mjs';

export { MIDI_CHAR };
export const PIANO = '0B:11:22:33:44:55';

/** Our fake BlueZ in `dir` hearing a nearer speaker and a farther BLE-MIDI piano. */
export async function startFakePiano(dir) {
  const bluez = await startFakeBluez(dir);
  await bluez.cmd({ op: 'add_device', address: '0B:99:88:77:66:55', name: 'Speaker', rssi: -30 });
  await bluez.cmd({ op: 'add_device', address: PIANO, name: 'Piano', rssi: -60, uuids: [MIDI_SERVICE] });
  await bluez.cmd({
    op: 'add_gatt',
    address: PIANO,
    service: MIDI_SERVICE,
    characteristic: MIDI_CHAR,
    flags: ['read', 'write-without-response', 'notify']
  });
  return bluez;
}

/** A window with the connect panel over its page and a fake BlueZ that hears a speaker and a piano. */
export async function startPanelWindow() {
  const dir = mkdtempSync(join(tmpdir(), 'keyloft-instrument-'));
  const bluez = await startFakePiano(dir);
  const app = await WindowSession.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: bluez.address } });
  await app.script(`${await pageEntryScript('e2e/instrument-page/window.ts', 'keyloftInstrument')}\nreturn true;`);
  const frame = (name) => app.script(`return document.querySelector('#instrument-under-test .frame')?.dataset[${JSON.stringify(name)}] ?? null`);
  const stop = async () => {
    await app?.stop();
    bluez?.stop();
    rmSync(dir, { recursive: true, force: true });
  };
  /** Opens the panel and connects the first row (the piano). */
  const connect = async () => {
    await app.click('#instrument-under-test .midi-toggle');
    await app.waitFor(() => app.script(`return document.querySelectorAll('#instrument-under-test .devices .device').length >= 2`));
    const titles = await app.script(
      `return [...document.querySelectorAll('#instrument-under-test .devices .device .shell-list-row__title')].map((e) => e.textContent)`
    );
    await app.click('#instrument-under-test .devices .device');
    await app.waitFor(() => frame('state').then((s) => s === 'connected'));
    return titles;
  };
  return { app, bluez, frame, connect, stop };
}
