import { afterEach, describe, expect, it, vi } from 'vitest';
import { BLE_MIDI_CHARACTERISTIC_UUID, BLE_MIDI_SERVICE_UUID, noteOnBlePacket } from './ble-midi-codec';
import {
  bleDeviceScore,
  BleMidiInput,
  createWendleTransport,
  isTransientGattError,
  mergeBleDeviceLists,
  NO_MIDI_SERVICE_TEXT,
  rankBleDevices,
  subscribeWithRetry,
  tagBleError,
  waitForMidiService,
  withBleHint,
  type BleMidiDevice,
  type BleScanDevice
} from './ble-transport';
import { midiSessionContract } from './contract';
import { fakeShellWithChannels, FakeBleTransport } from './test-support/fake-transports';
import { wendleCheckPermissions, wendleConnect, wendleScan, wendleSend, wendleSubscribe } from './wendle';

const PIANO = 'AA:BB:CC:DD:EE:01';

function bleHarness(gattRetries = 5) {
  const transport = new FakeBleTransport();
  const session = new BleMidiInput({ transport, gattInitialDelayMs: 0, gattRetries });
  return {
    session,
    transport,
    deviceId: PIANO,
    async deliver(m: { type: 'noteon' | 'noteoff'; note: number; velocity: number; channel: number }) {
      transport.notify([0x80, 0x80, (m.type === 'noteon' ? 0x90 : 0x80) | m.channel, m.note, m.velocity]);
      await Promise.resolve();
    },
    sent: () => transport.written.map((p) => p.slice(2)),
    failNextConnect: () => void (transport.failures.connect = ['Unknown error during connect'])
  };
}

midiSessionContract('Bluetooth LE session', () => bleHarness());

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const dev = (over: Partial<BleMidiDevice>): BleMidiDevice => ({
  address: 'A',
  name: '',
  rssi: null,
  advertisesMidi: false,
  isBonded: false,
  ...over
});

describe('device ranking', () => {
  it.each<[string, Partial<BleMidiDevice>, number]>([
    [
      'named BLE MIDI, advertising, bonded, -60',
      { name: ' BLE MIDI ', advertisesMidi: true, isBonded: true, rssi: -60 },
      270
    ],
    ['unnamed, -120', { rssi: -120 }, 0],
    ['unnamed, -40', { rssi: -40 }, 50],
    // Not heard: no signal points, so it never outranks a near device.
    ['no signal strength', { name: 'Piano MIDI', rssi: null }, 40]
  ])('%s scores %d', (_name, over, score) => {
    expect(bleDeviceScore(dev(over))).toBe(score);
  });

  it('ranks by score, keeping order on ties; a cached device ranks below a heard one', () => {
    const far = dev({ address: 'far', name: 'Piano', rssi: null });
    const near = dev({ address: 'near', name: 'Piano', rssi: -55 });
    const tie = dev({ address: 'tie', name: 'Piano', rssi: null });
    expect(rankBleDevices([far, near, tie]).map((d) => d.address)).toEqual(['near', 'far', 'tie']);
  });

  it('merges streamed lists keeping on-screen order, likely MIDI devices first, fresh data', () => {
    const a = dev({ address: 'A', name: 'Speaker' });
    const b = dev({ address: 'B', name: 'Phone' });
    const c = dev({ address: 'C', name: 'x', advertisesMidi: true });
    const merged = mergeBleDeviceLists([a, b], [c, { ...b, rssi: -30 }, a]);
    expect(merged.map((d) => d.address)).toEqual(['C', 'A', 'B']);
    expect(merged[2].rssi).toBe(-30);
    expect(mergeBleDeviceLists([a, b], [])).toEqual([]);
  });
});

describe('errors and hints', () => {
  it.each([
    ['Timeout during execution of discover services', true],
    ['no service found', true],
    ['Device is already connected.', false]
  ])('%s is transient: %s', (text, transient) => {
    expect(isTransientGattError(text)).toBe(transient);
    expect(isTransientGattError(new Error(text))).toBe(transient);
  });

  it('tags the stage and appends the advice for time-outs and pairing', () => {
    expect(tagBleError('connect', 'Timeout during execution of Connect').message).toBe(
      '[connect] Timeout during execution of Connect — disconnect the piano from phones so it keeps advertising as BLE MIDI, then Scan → Connect.'
    );
    expect(withBleHint(new Error('Insufficient Authentication')).message).toMatch(
      /^Insufficient Authentication — complete OS Bluetooth pairing\/bonding if prompted, then Connect again to BLE MIDI \(.+\)\.$/
    );
    const plain = new Error('Device is already connected.');
    expect(withBleHint(plain)).toBe(plain);
    expect(withBleHint(42).message).toBe('42');
  });
});

describe('GATT steps', () => {
  it('waits 250, 150, 300, 450, 600 ms and fails with the gatt stage and no advice', async () => {
    vi.useFakeTimers();
    const t = new FakeBleTransport();
    t.services = [{ uuid: '0000180f-0000-1000-8000-00805f9b34fb', characteristics: [] }];
    const result = waitForMidiService(t, PIANO, { retries: 5, initialDelayMs: 250 });
    const outcome = result.catch((e: Error) => e);
    const listedAt: number[] = [];
    const start = Date.now();
    for (const step of [250, 150, 300, 450, 600]) {
      await vi.advanceTimersByTimeAsync(step - 1);
      const before = t.ops().length;
      await vi.advanceTimersByTimeAsync(1);
      if (t.ops().length > before) listedAt.push(Date.now() - start);
    }
    expect(listedAt).toEqual([250, 400, 700, 1150, 1750]);
    expect(((await outcome) as Error).message).toBe(`[gatt] ${NO_MIDI_SERVICE_TEXT}`);
  });

  it('a lasting listing error fails at the last attempt with its text; a transient one is retried', async () => {
    const t = new FakeBleTransport();
    t.failures.listServices = ['Timeout during execution of discover services', null];
    await expect(waitForMidiService(t, PIANO, { retries: 3, initialDelayMs: 0 })).resolves.toHaveLength(1);
    t.failures.listServices = ['No device connected', 'No device connected'];
    await expect(waitForMidiService(t, PIANO, { retries: 2, initialDelayMs: 0 })).rejects.toThrow(
      new Error('[gatt] No device connected')
    );
  });

  it('subscribes to the MIDI characteristic, retrying transient failures', async () => {
    const t = new FakeBleTransport();
    t.failures.subscribe = ['Characteristic not ready', null];
    await subscribeWithRetry(t, () => {}, 3);
    expect(t.calls.filter((c) => c.op === 'subscribe').map((c) => c.args)).toEqual([
      [BLE_MIDI_CHARACTERISTIC_UUID, BLE_MIDI_SERVICE_UUID],
      [BLE_MIDI_CHARACTERISTIC_UUID, BLE_MIDI_SERVICE_UUID]
    ]);
    t.failures.subscribe = ['Characteristic x not available'];
    await expect(subscribeWithRetry(t, () => {}, 1)).rejects.toBe('Characteristic x not available');
  });
});

describe('Bluetooth LE session', () => {
  const scanned = (address: string, name: string, rssi: number | null, services: string[] = []): BleScanDevice => ({
    address,
    name,
    rssi,
    services,
    isBonded: false
  });

  it('scans listable devices only, ranked, newer entries replacing older ones', async () => {
    const h = bleHarness();
    const updates: string[][] = [];
    const done = h.session.scan(15000, (list) => updates.push(list.map((d) => `${d.address}:${d.rssi}`)));
    expect(await done).toEqual([]);
    h.transport.stream([
      scanned('X', '', -40),
      scanned('B', 'Phone', -50),
      scanned(PIANO, '', -80, [BLE_MIDI_SERVICE_UUID.toUpperCase()])
    ]);
    h.transport.stream([scanned('B', 'Phone', -45)]);
    expect(updates).toEqual([[], [`${PIANO}:-80`, 'B:-50'], [`${PIANO}:-80`, 'B:-45']]);
    expect(h.transport.calls[0]).toEqual({ op: 'scan', args: [15000] });
  });

  it('connects in order: stop scan, connect, services, read, subscribe; decodes chords with arrival times', async () => {
    const h = bleHarness();
    const got: Array<[string, number]> = [];
    h.session.subscribe((m) => got.push([m.type, m.note]));
    await h.session.connect(PIANO);
    expect(h.transport.ops()).toEqual(['stopScan', 'connect', 'listServices', 'read', 'subscribe']);
    h.transport.notify([0x80, 0x80, 0x90, 60, 100, 64, 100, 67, 100]);
    expect(got).toEqual([]);
    await Promise.resolve();
    expect(got).toEqual([
      ['noteon', 60],
      ['noteon', 64],
      ['noteon', 67]
    ]);
  });

  it('writes a screen key as one packet without response', async () => {
    const h = bleHarness();
    await h.session.connect(PIANO);
    await h.session.noteOn(60, 100);
    expect(h.transport.calls.at(-1)).toEqual({
      op: 'send',
      args: [BLE_MIDI_CHARACTERISTIC_UUID, 'withoutResponse', BLE_MIDI_SERVICE_UUID]
    });
    expect(h.transport.written).toEqual([noteOnBlePacket(60, 100)]);
    expect(h.transport.written[0]).toEqual([128, 128, 144, 60, 100]);
  });

  it.each<[string, Record<string, Array<string | null>>, string]>([
    [
      'plug-in connect time-out',
      { connect: ['Timeout during execution of Connect'] },
      '[connect] Timeout during execution of Connect — disconnect the piano from phones so it keeps advertising as BLE MIDI, then Scan → Connect.'
    ],
    [
      'lasting subscribe failure',
      { subscribe: Array(2).fill('Characteristic x not available') },
      '[subscribe] Characteristic x not available'
    ]
  ])(
    'a failed connect (%s) ends disconnected after asking the plug-in to disconnect',
    async (_n, failures, message) => {
      const h = bleHarness(2);
      h.transport.failures = failures;
      await expect(h.session.connect(PIANO)).rejects.toThrow(new Error(message));
      expect(h.session.state).toBe('disconnected');
      expect(h.transport.ops().at(-1)).toBe('disconnect');
    }
  );

  it('needs an address the first time', async () => {
    await expect(bleHarness().session.connect()).rejects.toThrow('BleMidiInput.connect: device address required');
    await expect(bleHarness().session.noteOn(60, 1)).rejects.toThrow('BleMidiInput: not connected');
  });

  it('ignores a drop report of an earlier link that arrives after reconnecting', async () => {
    const h = bleHarness();
    const drops = vi.fn();
    h.session.setOnRemoteDisconnect(drops);
    h.transport.lateDrops = [];
    await h.session.connect(PIANO);
    await h.session.disconnect();
    await h.session.connect(PIANO);
    for (const late of h.transport.lateDrops) late();
    expect(h.session.state).toBe('connected');
    expect(drops).not.toHaveBeenCalled();
    await h.session.noteOn(60, 100);
    expect(h.transport.written).toHaveLength(1);
  });

  it('calls the remote-disconnect callback for a drop by the instrument only', async () => {
    const h = bleHarness();
    const drops = vi.fn();
    h.session.setOnRemoteDisconnect(drops);
    await h.session.connect(PIANO);
    await h.session.disconnect();
    expect(drops).not.toHaveBeenCalled();
    expect(h.transport.ops().slice(-2)).toEqual(['unsubscribe', 'disconnect']);
    await h.session.connect(PIANO);
    h.transport.drop();
    expect(drops).toHaveBeenCalledTimes(1);
    expect(h.session.state).toBe('disconnected');
  });
});

describe('plug-in bindings', () => {
  it('outside the shell: stop and disconnect do nothing, the rest reject clearly', async () => {
    const t = createWendleTransport();
    await expect(t.stopScan()).resolves.toBeUndefined();
    await expect(t.disconnect()).resolves.toBeUndefined();
    await expect(wendleCheckPermissions()).rejects.toThrow(/not available outside/);
    await expect(t.scan(100, () => {})).rejects.toThrow(/not available outside/);
  });

  it('send exactly the command keys, with channels for callbacks', async () => {
    const shell = fakeShellWithChannels((cmd) => (cmd === 'plugin:wendle|check_permissions' ? true : null));
    vi.stubGlobal('window', shell.window);
    const lists: unknown[] = [];
    await wendleScan((l) => lists.push(l));
    await wendleConnect(PIANO);
    await wendleSend('c', [1, 2]);
    await wendleSubscribe('c', 's', () => {});
    expect(await wendleCheckPermissions(false)).toBe(true);
    expect(shell.calls.map((c) => [c.cmd, JSON.parse(JSON.stringify(c.args))])).toEqual([
      [
        'plugin:wendle|scan',
        { timeout: 10000, onDevices: expect.stringMatching(/^__CHANNEL__:\d+$/), allowIbeacons: false }
      ],
      [
        'plugin:wendle|connect',
        { address: PIANO, onDisconnect: expect.stringMatching(/^__CHANNEL__:/), allowIbeacons: false }
      ],
      ['plugin:wendle|send', { characteristic: 'c', data: [1, 2], writeType: 'withResponse' }],
      [
        'plugin:wendle|subscribe',
        { characteristic: 'c', service: 's', onData: expect.stringMatching(/^__CHANNEL__:/) }
      ],
      ['plugin:wendle|check_permissions', { askIfDenied: false }]
    ]);
    shell.send(shell.calls[0].args.onDevices, [{ address: PIANO }]);
    expect(lists).toEqual([[{ address: PIANO }]]);
  });

  it('the transport maps device records and services, and turns a text answer into an error', async () => {
    let services: unknown = [
      { uuid: BLE_MIDI_SERVICE_UUID, characteristics: [{ uuid: BLE_MIDI_CHARACTERISTIC_UUID, properties: 16 }] }
    ];
    const shell = fakeShellWithChannels((cmd) => (cmd === 'plugin:wendle|list_services' ? services : null));
    vi.stubGlobal('window', shell.window);
    const t = createWendleTransport();
    const lists: BleScanDevice[][] = [];
    await t.scan(15000, (l) => lists.push(l));
    shell.send(shell.calls[0].args.onDevices, [
      {
        address: PIANO,
        name: '<b>Piano</b>',
        isConnected: false,
        isBonded: false,
        services: [BLE_MIDI_SERVICE_UUID],
        rssi: -60,
        txPowerLevel: null
      },
      { address: 'B', rssi: null }
    ]);
    expect(lists).toEqual([
      [
        { address: PIANO, name: '<b>Piano</b>', rssi: -60, services: [BLE_MIDI_SERVICE_UUID], isBonded: false },
        { address: 'B', name: '', rssi: null, services: [], isBonded: false }
      ]
    ]);
    expect(await t.listServices(PIANO)).toEqual([
      { uuid: BLE_MIDI_SERVICE_UUID, characteristics: [{ uuid: BLE_MIDI_CHARACTERISTIC_UUID }] }
    ]);
    services = '';
    await expect(t.listServices(PIANO)).rejects.toThrow(new Error('Failed to list GATT services'));
    services = 'No device connected';
    await expect(t.listServices(PIANO)).rejects.toThrow(new Error('No device connected'));
  });
});
