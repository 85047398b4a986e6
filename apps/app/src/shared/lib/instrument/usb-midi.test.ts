import { afterEach, describe, expect, it, vi } from 'vitest';
import { midiSessionContract } from './contract';
import { fakeShellWithChannels, FakeNativeBridge } from './test-support/fake-transports';
import {
  createNativeMidiBridge,
  midiMessageFromNative,
  preferPort,
  usbPortScore,
  UsbMidiSession,
  type MidiPort
} from './usb-midi';

const PIANO: MidiPort = {
  id: 'Digital Piano:Digital Piano MIDI 1 24:0',
  name: 'Digital Piano:Digital Piano MIDI 1 24:0',
  direction: 'both'
};

function wiredHarness() {
  const bridge = new FakeNativeBridge();
  bridge.ports = [PIANO];
  const session = new UsbMidiSession({ bridge });
  return {
    session,
    bridge,
    deviceId: PIANO.id,
    deliver: (m: Parameters<FakeNativeBridge['play']>[0]) => bridge.play(m),
    sent: () => bridge.sent,
    failNextConnect: () => void (bridge.failConnect = 'MIDI input connect failed: invalid port')
  };
}

midiSessionContract('wired session', wiredHarness);

afterEach(() => vi.unstubAllGlobals());

const port = (name: string, direction: MidiPort['direction']): MidiPort => ({ id: name, name, direction });

describe('port choice', () => {
  it.each([
    ['Midi Through:Midi Through Port-0 14:0', 'both', -40],
    ['Digital Piano:Digital Piano MIDI 1 20:0', 'input', 160],
    ['Piano Through', 'input', -50],
    ['Piano Through', 'both', -40],
    ['Stage PIANO 1 28:0', 'both', 70],
    ['Synth 30:0', 'output', 0]
  ] as const)('%s (%s) scores %d', (name, direction, score) => {
    expect(usbPortScore(port(name, direction))).toBe(score);
  });

  it('prefers the digital piano, never an output-only port, earlier on a tie', () => {
    const through = port('Midi Through:Midi Through Port-0 14:0', 'both');
    const piano = port('Digital Piano:Digital Piano MIDI 1 20:0', 'input');
    const synth = port('Synth Piano 30:0', 'output');
    expect(preferPort([through, piano, synth])).toBe(piano);
    expect(UsbMidiSession.preferPort([synth])).toBeNull();
    const a = port('Keys A', 'input');
    const b = port('Keys B', 'input');
    expect(preferPort([a, b])).toBe(a);
  });
});

describe('wired session', () => {
  it('connecting a second port disconnects the first; a failed connect closes the native side', async () => {
    const h = wiredHarness();
    const other = port('Keys:Keys 1 30:0', 'input');
    h.bridge.ports.push(other);
    await h.session.connect(PIANO.id);
    await h.session.connect(PIANO.id);
    await h.session.connect(other.id);
    expect(h.bridge.connects.map((c) => c[0])).toEqual([PIANO.id, other.id]);
    expect(h.bridge.listening).toBe(1);
    h.bridge.failConnect = 'MIDI input port not found: x';
    await expect(h.session.connect('x')).rejects.toThrow(new Error('MIDI input port not found: x'));
    expect(h.session.state).toBe('disconnected');
    expect(h.bridge.listening).toBe(0);
    expect(h.bridge.disconnects).toBe(3);
  });

  it('needs a port id the first time', async () => {
    const h = wiredHarness();
    await expect(h.session.connect()).rejects.toThrow('UsbMidiSession.connect: input port id required');
  });

  it('ends disconnected when the native disconnect fails, and rejects', async () => {
    const h = wiredHarness();
    await h.session.connect(PIANO.id);
    h.bridge.failDisconnect = 'boom';
    await expect(h.session.disconnect()).rejects.toBe('boom');
    expect(h.session.state).toBe('disconnected');
    expect(h.bridge.listening).toBe(0);
  });

  it('stamps messages the native side sends with 0 with the page clock, keeps a real stamp', async () => {
    const h = wiredHarness();
    const got: number[] = [];
    h.session.subscribe((m) => got.push(m.timestamp));
    await h.session.connect(PIANO.id);
    h.bridge.play({ type: 'noteon', note: 60, velocity: 1, channel: 0 }, 0);
    h.bridge.play({ type: 'noteon', note: 60, velocity: 1, channel: 0 }, 77);
    expect(got[0]).toBeGreaterThan(0);
    expect(got[1]).toBe(77);
  });
});

describe('native bridge', () => {
  it('outside the shell lists nothing and rejects a connect clearly', async () => {
    const bridge = createNativeMidiBridge();
    expect(await bridge.listPorts()).toEqual([]);
    await expect(bridge.connect('a')).rejects.toThrow(/not available outside/);
    await expect(bridge.disconnect()).resolves.toBeUndefined();
  });

  it('sends the command keys and maps the port list and the message event', async () => {
    const shell = fakeShellWithChannels((cmd) => {
      if (cmd === 'midi_list_ports') return [PIANO, { id: 7 }, { id: 'Out', name: 'Out', direction: 'output' }];
      if (cmd === 'plugin:event|listen') return 3;
      return null;
    });
    vi.stubGlobal('window', shell.window);
    const bridge = createNativeMidiBridge();
    expect(await bridge.listPorts()).toEqual([PIANO, { id: 'Out', name: 'Out', direction: 'output' }]);
    await bridge.connect('in');
    await bridge.send(0x90, 60);
    const got: unknown[] = [];
    const stop = await bridge.listen((m) => got.push(m));
    const handler = shell.calls.find((c) => c.cmd === 'plugin:event|listen')!.args.handler as number;
    shell.callbacks.get(handler)!({
      event: 'midi-message',
      id: 3,
      payload: { type: 'noteon', note: 60, velocity: 100, channel: 2, timestamp: 0 }
    });
    shell.callbacks.get(handler)!({ event: 'midi-message', id: 3, payload: { type: 'cc' } });
    stop();
    expect(shell.calls.slice(1, 3)).toEqual([
      { cmd: 'midi_connect', args: { inputId: 'in', outputId: null } },
      { cmd: 'midi_send', args: { status: 0x90, data1: 60, data2: null } }
    ]);
    expect(got).toEqual([{ type: 'noteon', note: 60, velocity: 100, channel: 2, timestamp: expect.any(Number) }]);
  });

  it('uses the payload stamp only without a page clock', () => {
    expect(
      midiMessageFromNative({ type: 'noteoff', note: 200, velocity: 64, channel: 17, timestamp: 5 }, null)
    ).toEqual({
      type: 'noteoff',
      note: 72,
      velocity: 64,
      channel: 1,
      timestamp: 5
    });
  });
});
