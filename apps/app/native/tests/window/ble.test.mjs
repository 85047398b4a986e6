// The Bluetooth LE plug-in through the real window, against our fake BlueZ
// on a private bus: scan, connect, services, notifications into a page
// channel, a send seen by the device, and a remote drop.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WindowSession } from './harness.mjs';
import { MIDI_CHAR, MIDI_SERVICE, startFakeBluez, until } from './fake-bluez.mjs';

const PIANO = '0B:11:22:33:44:55';

describe('Bluetooth LE plug-in against a fake BlueZ', { timeout: 180_000 }, () => {
  let app, dir, bluez;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'keyloft-ble-'));
    bluez = await startFakeBluez(dir);
    await bluez.cmd({ op: 'add_device', address: PIANO, name: 'Piano', rssi: -45, uuids: [MIDI_SERVICE] });
    await bluez.cmd({
      op: 'add_gatt', address: PIANO, service: MIDI_SERVICE, characteristic: MIDI_CHAR,
      flags: ['read', 'write-without-response', 'notify']
    });
    app = await WindowSession.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: bluez.address } });
    // Page channels that record what arrives, by name.
    await app.run(`
      const k = window.__KEYLOFT_INTERNALS__;
      window.__ble = {};
      window.__bleChannel = (name) => {
        window.__ble[name] = [];
        return '__CHANNEL__:' + k.transformCallback((m) => window.__ble[name].push(m && 'message' in m ? m.message : m));
      };
      return true;`);
  });
  after(async () => {
    await app?.stop();
    bluez?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const invoke = (cmd, args) =>
    app.run(
      `const a = ${JSON.stringify(args)};
       for (const [k, v] of Object.entries(a)) if (typeof v === 'string' && v.startsWith('channel:')) a[k] = window.__bleChannel(v.slice(8));
       return await window.__KEYLOFT_INTERNALS__.invoke(${JSON.stringify(cmd)}, a)`
    );
  const channel = async (name) => (await app.run(`return window.__ble[${JSON.stringify(name)}] ?? []`)).value;

  test('scan, connect, list services, subscribe, send, and a remote drop', async () => {
    assert.deepEqual(await invoke('plugin:wendle|get_adapter_state', {}), { value: 'On' });
    assert.deepEqual(await invoke('plugin:wendle|scan', { timeout: 1000, onDevices: 'channel:devices', allowIbeacons: false }), { value: null });
    const lists = await until('device list', async () => ((await channel('devices')).length ? channel('devices') : null));
    assert.equal(lists[0][0].address, PIANO);
    assert.equal(lists[0][0].name, 'Piano');
    assert.equal(lists[0][0].rssi, -45);

    assert.deepEqual(
      await invoke('plugin:wendle|connect', { address: PIANO, onDisconnect: 'channel:dropped', allowIbeacons: false }),
      { value: null }
    );
    const services = await invoke('plugin:wendle|list_services', { address: PIANO });
    assert.deepEqual(services.value, [
      { uuid: MIDI_SERVICE, characteristics: [{ uuid: MIDI_CHAR, descriptors: [], properties: 22 }] }
    ]);
    assert.deepEqual(await invoke('plugin:wendle|subscribe', { characteristic: MIDI_CHAR, onData: 'channel:notes' }), { value: null });
    await bluez.cmd({ op: 'notify', address: PIANO, characteristic: MIDI_CHAR, value: [0x80, 0x80, 0x90, 60, 100] });
    const notes = await until('note', async () => ((await channel('notes')).length ? channel('notes') : null));
    assert.deepEqual(notes, [[0x80, 0x80, 0x90, 60, 100]]);

    assert.deepEqual(
      await invoke('plugin:wendle|send', { characteristic: MIDI_CHAR, data: [0x80, 0x80, 0xb0, 123, 0], writeType: 'withoutResponse' }),
      { value: null }
    );
    const log = (await bluez.cmd({ op: 'log' })).log;
    assert.ok(log.some((l) => l.startsWith('WriteValue') && l.endsWith('[128, 128, 176, 123, 0] command')), log.join('\n'));

    await bluez.cmd({ op: 'drop', address: PIANO });
    assert.deepEqual(await until('drop', async () => ((await channel('dropped')).length ? channel('dropped') : null)), [null]);
    assert.deepEqual(await invoke('plugin:wendle|send', { characteristic: MIDI_CHAR, data: [1], writeType: 'withoutResponse' }), {
      error: 'No device connected'
    });
  });
});
