// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { BLE_MIDI_SERVICE_UUID } from './ble-midi-codec';
import { BleMidiInput, type BleScanDevice } from './ble-transport';
import {
  connectUsbPort,
  getLastMidiErrorCode,
  clearLastMidiErrorCode,
  playTestNote,
  scanBleDevices,
  startPortRefreshPoller,
  SAVED_DEVICE_WAIT_MS,
  switchTransport,
  connectBleDevice,
  type SavedMidiDevice
} from './connect';
import { MidiConnectController } from './connect-controller.svelte';
import { InstrumentInput } from './instrument-input.svelte';
import { FakeBleTransport, FakeNativeBridge } from './test-support/fake-transports';
import type { ConnectionState, MidiMessage, MidiSession, MidiTransport } from './types';
import { UsbMidiSession, type MidiPort } from './usb-midi';

const PIANO_PORT: MidiPort = {
  id: 'Digital Piano:Digital Piano MIDI 1 24:0',
  name: ' Digital Piano MIDI 1 ',
  direction: 'both'
};
const THROUGH: MidiPort = {
  id: 'Midi Through:Midi Through Port-0 14:0',
  name: 'Midi Through:Midi Through Port-0 14:0',
  direction: 'both'
};
const PIANO = 'AA:BB:CC:DD:EE:01';
const pianoRecord: BleScanDevice = {
  address: PIANO,
  name: 'FP-30X',
  rssi: -60,
  services: [BLE_MIDI_SERVICE_UUID],
  isBonded: false
};

function setup(
  init: {
    transport?: MidiTransport;
    open?: boolean;
    usbOk?: boolean;
    permission?: boolean;
  } = {}
) {
  const s = $state({
    connectionState: 'disconnected' as ConnectionState,
    transport: init.transport ?? ('ble' as MidiTransport),
    open: init.open ?? false,
    usbOk: init.usbOk ?? true,
    bleOk: true
  });
  const bridge = new FakeNativeBridge();
  bridge.ports = [THROUGH, PIANO_PORT];
  const radio = new FakeBleTransport();
  const log = {
    notes: [] as MidiMessage[],
    toasts: [] as string[],
    connected: [] as SavedMidiDevice[],
    liveClears: 0,
    session: null as MidiSession | null
  };
  // The live input as the app's start-up opens it; the test reads its state through `s` and `log`.
  const input = new InstrumentInput();
  const stopInput = input.start({
    getTransport: () => s.transport,
    usbMidiAvailable: s.usbOk,
    createBleInput: () => new BleMidiInput({ transport: radio, gattInitialDelayMs: 0 }),
    createUsbSession: () => new UsbMidiSession({ bridge })
  });
  const follow = () => {
    s.connectionState = input.connectionState;
    log.session = input.session;
  };
  follow();
  input.subscribeChange(follow);
  input.subscribeNotes((m) => log.notes.push(m));
  input.subscribeClear(() => void log.liveClears++);
  const c = new MidiConnectController({
    input,
    getTransport: () => s.transport,
    setTransport: (v) => void (s.transport = v),
    getOpen: () => s.open,
    setOpen: (v) => void (s.open = v),
    getUsbMidiAvailable: () => s.usbOk,
    getOnDeviceConnected: () => (d) => log.connected.push(d),
    getOnToast: () => (t) => log.toasts.push(t),
    getBleEnabled: () => s.bleOk,
    checkBlePermission: async () => init.permission ?? true
  });
  const unmountPanel = c.mount();
  const unmount = () => {
    unmountPanel();
    stopInput();
  };
  flushSync();
  cleanups.push(unmount);
  return { s, c, bridge, radio, log, unmount };
}

let cleanups: Array<() => void> = [];
const run = async <T>(p: Promise<T>, ms = 2000): Promise<T> => {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
  return p;
};
const tick = async (ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
};

beforeEach(() => {
  vi.useFakeTimers();
  clearLastMidiErrorCode();
});
afterEach(async () => {
  for (const c of cleanups) c();
  cleanups = [];
  await vi.runOnlyPendingTimersAsync();
  vi.useRealTimers();
});

describe('wired ports', () => {
  it('lists once on mount, selects the piano port, then polls quietly only while shown', async () => {
    const { s, bridge, c } = setup({ transport: 'usb', open: true });
    await tick();
    expect(c.usb.usbPorts).toHaveLength(2);
    expect(c.usb.selectedPortId).toBe(PIANO_PORT.id);
    let count = 0;
    const listPorts = bridge.listPorts.bind(bridge);
    bridge.listPorts = () => (count++, listPorts());
    await tick(2500 * 3);
    expect(count).toBe(3);
    // A quiet refresh that fails keeps the list and shows nothing.
    bridge.failList = 'MIDI support could not be initialized';
    await tick(2500);
    expect(count).toBe(4);
    expect(c.usb.usbPorts).toHaveLength(2);
    expect(c.error).toBeNull();
    s.open = false;
    flushSync();
    await tick(2500 * 4);
    expect(count).toBe(4);
  });

  it('a visible refresh that fails explains the native text, keeps it under Details and notes midi:ports', async () => {
    const { s, bridge, c } = setup({ transport: 'usb' });
    await tick();
    bridge.failList = 'MIDI support could not be initialized';
    s.open = true;
    flushSync();
    await tick();
    expect(c.error?.text).toMatch(/^Wired MIDI is not available: the system’s MIDI sequencer/);
    expect(c.error?.detail).toBe('MIDI support could not be initialized');
    expect(c.usb.usbPorts).toEqual([]);
    expect(c.usb.portsListedOnce).toBe(true);
    expect(getLastMidiErrorCode()).toBe('midi:ports');
  });

  it('connects a port, remembers it by its trimmed name, and plays the test note for 300 ms', async () => {
    const { c, bridge, s, log } = setup({ transport: 'usb' });
    await tick();
    await run(connectUsbPort(c.host, PIANO_PORT.id));
    expect(s.connectionState).toBe('connected');
    expect(log.session).toBeInstanceOf(UsbMidiSession);
    expect(log.connected).toEqual([{ transport: 'usb', id: PIANO_PORT.id, label: 'Digital Piano MIDI 1' }]);
    const note = playTestNote(c.host, c);
    await tick(0);
    expect(c.usb.testingNote).toBe(true);
    await playTestNote(c.host, c); // one at a time
    expect(bridge.sent).toEqual([[0x90, 60, 100]]);
    await tick(299);
    expect(bridge.sent).toHaveLength(1);
    await tick(1);
    await note;
    expect(bridge.sent).toEqual([
      [0x90, 60, 100],
      [0x80, 60, 0]
    ]);
    expect(c.usb.testingNote).toBe(false);
    expect(c.testNoteTimer).toBe(0);
  });

  it('notes from the instrument reach the owner', async () => {
    const { c, bridge, log } = setup({ transport: 'usb' });
    await run(connectUsbPort(c.host, PIANO_PORT.id));
    bridge.play({ type: 'noteon', note: 64, velocity: 80, channel: 0 }, 5);
    expect(log.notes).toEqual([{ type: 'noteon', note: 64, velocity: 80, channel: 0, timestamp: 5 }]);
  });
});

describe('port poller', () => {
  it('calls back every 2500 ms and on window focus unless the page is hidden, until stopped', async () => {
    let calls = 0;
    const stop = startPortRefreshPoller(() => void calls++);
    await tick(5000);
    window.dispatchEvent(new Event('focus'));
    expect(calls).toBe(3);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    window.dispatchEvent(new Event('focus'));
    delete (document as { hidden?: boolean }).hidden;
    expect(calls).toBe(3);
    stop();
    window.dispatchEvent(new Event('focus'));
    await tick(5000);
    expect(calls).toBe(3);
  });
});

describe('Bluetooth', () => {
  it('keeps streamed devices when the scan answers at once with nothing, selecting the likely MIDI one', async () => {
    const { c, radio } = setup();
    await run(scanBleDevices(c.host));
    expect(c.ble.scannedOnce).toBe(true);
    radio.stream([{ address: 'B', name: 'Phone', rssi: -40, services: [], isBonded: false }, pianoRecord]);
    expect(c.ble.devices.map((d) => d.address)).toEqual([PIANO, 'B']);
    expect(c.ble.selectedAddress).toBe(PIANO);
    await run(scanBleDevices(c.host));
    expect(c.ble.devices.map((d) => d.address)).toEqual([PIANO, 'B']);
    expect(c.ble.selectedAddress).toBe(PIANO);
  });

  it('a refused permission shows its catalogue text; a scan while one runs does nothing', async () => {
    const { c, radio } = setup({ permission: false });
    await run(scanBleDevices(c.host));
    expect(c.error).toEqual({ text: 'Bluetooth permission denied', detail: null });
    expect(getLastMidiErrorCode()).toBe('midi:permission');
    expect(radio.ops()).not.toContain('scan');
    c.ble.scanning = true;
    await run(scanBleDevices(c.host));
    expect(c.error?.text).toBe('Bluetooth permission denied');
  });

  it('shows a connect failure as a catalogue text, its stage text under Details', async () => {
    const { c, radio, s } = setup();
    radio.failures.connect = ['Timeout during execution of Connect'];
    await run(connectBleDevice(c.host, PIANO));
    expect(s.connectionState).toBe('disconnected');
    expect(c.error?.text).toMatch(/^The instrument did not answer as a Bluetooth MIDI device/);
    expect(c.error?.detail).toMatch(
      /^\[connect\] Timeout during execution of Connect — disconnect the piano from phones/
    );
    expect(getLastMidiErrorCode()).toBe('midi:connect');
  });

  it('a remote drop ends the connection with the "Connection lost" toast; a page disconnect does not', async () => {
    const { c, radio, s, log } = setup();
    await run(connectBleDevice(c.host, PIANO));
    expect(s.connectionState).toBe('connected');
    await run(c.disconnect());
    expect(log.toasts).toEqual([]);
    await run(connectBleDevice(c.host, PIANO));
    expect(getLastMidiErrorCode()).toBeNull();
    const clears = log.liveClears;
    radio.drop();
    flushSync();
    expect(s.connectionState).toBe('disconnected');
    expect(log.toasts).toEqual(['Connection lost']);
    expect(log.liveClears).toBe(clears + 1);
    expect(getLastMidiErrorCode()).toBe('midi:lost');
  });
});

describe('switching transport', () => {
  it('from a connected Bluetooth instrument to wired: disconnects first and lists ports once', async () => {
    const { c, radio, s, bridge } = setup();
    await run(connectBleDevice(c.host, PIANO));
    let lists = 0;
    const listPorts = bridge.listPorts.bind(bridge);
    bridge.listPorts = () => (lists++, listPorts());
    await run(switchTransport(c.host, 'usb'));
    expect(radio.ops().slice(-2)).toEqual(['unsubscribe', 'disconnect']);
    expect(s.transport).toBe('usb');
    expect(s.connectionState).toBe('disconnected');
    expect(lists).toBe(1);
    await run(switchTransport(c.host, 'ble'));
    await run(switchTransport(c.host, 'usb'));
    expect(lists).toBe(1);
  });

  it('never to wired MIDI when it is unavailable; the fix-up moves off it', async () => {
    const { c, s } = setup({ usbOk: false, transport: 'usb' });
    expect(s.transport).toBe('ble');
    await run(switchTransport(c.host, 'usb'));
    expect(s.transport).toBe('ble');
  });
});

describe('remembered instrument', () => {
  const savedBle: SavedMidiDevice = { transport: 'ble', id: PIANO, label: 'My piano' };

  it('finds a Bluetooth device that shows up in the lists after the scan answered', async () => {
    const { c, radio } = setup();
    const found = c.findSaved(savedBle);
    await tick(1000);
    radio.stream([pianoRecord]);
    expect(await run(found, 200)).toBe(true);
  });

  it('gives up on a Bluetooth device that never shows up, after a bounded wait', async () => {
    const { c } = setup();
    const found = c.findSaved(savedBle);
    let answered: boolean | null = null;
    void found.then((v) => (answered = v));
    await tick(SAVED_DEVICE_WAIT_MS - 500);
    expect(answered).toBeNull();
    await tick(1000);
    expect(answered).toBe(false);
  });

  it('reconnects from another transport and reports the device twice, the saved record last', async () => {
    const { c, s, log } = setup({ transport: 'usb' });
    const ok = await run(c.connectSaved(savedBle));
    expect(ok).toBe(true);
    expect(s.transport).toBe('ble');
    expect(s.connectionState).toBe('connected');
    expect(log.connected).toEqual([{ transport: 'ble', id: PIANO, label: PIANO }, savedBle]);
    expect(await c.connectSaved(savedBle)).toBe(true);
  });

  it('finds a wired device among the input-capable ports only', async () => {
    const { c, bridge, s } = setup();
    bridge.ports.push({ id: 'Synth 30:0', name: 'Synth 30:0', direction: 'output' });
    expect(await run(c.findSaved({ transport: 'usb', id: PIANO_PORT.id, label: 'Piano' }))).toBe(true);
    expect(s.transport).toBe('usb');
    expect(await run(c.findSaved({ transport: 'usb', id: 'Synth 30:0', label: 'Synth' }))).toBe(false);
  });

  it('a wired device without wired MIDI fails at once with midi:connect', async () => {
    const { c, log } = setup({ usbOk: false });
    expect(await c.connectSaved({ transport: 'usb', id: PIANO_PORT.id, label: 'Piano' })).toBe(false);
    expect(getLastMidiErrorCode()).toBe('midi:connect');
    expect(c.lastErrorCode).toBe('midi:connect');
    expect(log.connected).toEqual([]);
  });

  it('a wired port that is gone answers false with its explanation shown, the native text under Details', async () => {
    const { c } = setup({ transport: 'usb' });
    expect(await run(c.connectSaved({ transport: 'usb', id: 'Old:Old 1 40:0', label: 'Old' }))).toBe(false);
    expect(c.error).toEqual({
      text: 'The instrument’s port is gone. Check the cable, then refresh the ports.',
      detail: 'MIDI input port not found: Old:Old 1 40:0'
    });
  });
});

describe('mount and stop', () => {
  it('stopping the input clears the current session, the live notes, and disconnects', async () => {
    const { c, bridge, log, unmount } = setup({ transport: 'usb' });
    await run(connectUsbPort(c.host, PIANO_PORT.id));
    unmount();
    cleanups = [];
    await tick();
    expect(log.session).toBeNull();
    expect(log.liveClears).toBeGreaterThan(0);
    expect(bridge.listening).toBe(0);
    expect(bridge.disconnects).toBeGreaterThan(0);
  });

  it('reveal opens the panel and scans', async () => {
    const { s, c, radio } = setup();
    c.reveal();
    flushSync();
    await tick();
    expect(s.open).toBe(true);
    expect(radio.ops()).toContain('scan');
  });
});
