// The behaviour every `MidiSession` implementation shares, as one Vitest suite. Each transport
// runs it from its own test file with a harness over its fake bridge:
//
//   midiSessionContract('wired session', () => wiredHarness());
import { afterEach, describe, expect, it } from 'vitest';
import type { ConnectionState, MidiMessage, MidiSession } from './types';

export interface MidiSessionHarness {
  session: MidiSession;
  /** A device the session can connect to. */
  deviceId: string;
  /** Plays a message on the instrument, through the transport's own receive path. */
  deliver(message: Omit<MidiMessage, 'timestamp'>): Promise<void> | void;
  /** What the session sent to the instrument so far, as [status, data1, data2], oldest first. */
  sent(): number[][];
  /** Makes the next connect fail; left out by transports that cannot be made to fail. */
  failNextConnect?(): void;
  dispose?(): Promise<void> | void;
}

const settle = () => new Promise((ok) => setTimeout(ok, 0));
const stripTime = (m: MidiMessage) => ({ type: m.type, note: m.note, velocity: m.velocity, channel: m.channel });

export function midiSessionContract(
  name: string,
  makeHarness: () => Promise<MidiSessionHarness> | MidiSessionHarness
): void {
  describe(`${name}: MidiSession contract`, () => {
    let harness: MidiSessionHarness | null = null;
    const open = async () => (harness = await makeHarness());
    afterEach(async () => {
      await harness?.dispose?.();
      harness = null;
    });

    it('starts disconnected and passes through connecting to connected, then back', async () => {
      const h = await open();
      expect(h.session.state).toBe('disconnected');
      const seen: ConnectionState[] = [];
      const connecting = h.session.connect(h.deviceId);
      seen.push(h.session.state);
      await connecting;
      seen.push(h.session.state);
      await h.session.disconnect();
      seen.push(h.session.state);
      expect(seen).toEqual(['connecting', 'connected', 'disconnected']);
    });

    it('a failed connect goes back to disconnected', async () => {
      const h = await open();
      if (!h.failNextConnect) return;
      h.failNextConnect();
      await expect(h.session.connect(h.deviceId)).rejects.toBeTruthy();
      expect(h.session.state).toBe('disconnected');
    });

    it('connect without an id reuses the last device', async () => {
      const h = await open();
      await h.session.connect(h.deviceId);
      await h.session.disconnect();
      await h.session.connect();
      expect(h.session.state).toBe('connected');
    });

    it.each([
      ['noteOn', (s: MidiSession) => s.noteOn(60, 100)],
      ['noteOff', (s: MidiSession) => s.noteOff(60)],
      ['controlChange', (s: MidiSession) => s.controlChange(64, 127)],
      ['setVolume', (s: MidiSession) => s.setVolume(100)],
      ['allNotesOff', (s: MidiSession) => s.allNotesOff()]
    ])('%s while not connected rejects and sends nothing', async (_name, send) => {
      const h = await open();
      await expect(send(h.session)).rejects.toBeInstanceOf(Error);
      await h.session.connect(h.deviceId);
      await h.session.disconnect();
      await expect(send(h.session)).rejects.toBeInstanceOf(Error);
      expect(h.sent()).toEqual([]);
    });

    it('sends each member as its MIDI message, channel 0 unless given', async () => {
      const h = await open();
      await h.session.connect(h.deviceId);
      await h.session.noteOn(60, 100);
      await h.session.noteOff(60);
      await h.session.noteOn(62, 90, 3);
      await h.session.noteOff(62, 40, 3);
      await h.session.controlChange(64, 127);
      await h.session.setVolume(64);
      await h.session.allNotesOff();
      await h.session.setVolume(10, 2);
      await settle();
      expect(h.sent()).toEqual([
        [0x90, 60, 100],
        [0x80, 60, 0],
        [0x93, 62, 90],
        [0x83, 62, 40],
        [0xb0, 64, 127],
        [0xb0, 7, 64],
        [0xb0, 123, 0],
        [0xb2, 7, 10]
      ]);
    });

    it('hands every message to each listener until it is removed', async () => {
      const h = await open();
      await h.session.connect(h.deviceId);
      const a: MidiMessage[] = [];
      const b: MidiMessage[] = [];
      const offA = h.session.subscribe((m) => a.push(m));
      h.session.subscribe((m) => b.push(m));
      await h.deliver({ type: 'noteon', note: 60, velocity: 90, channel: 0 });
      offA();
      offA();
      await h.deliver({ type: 'noteoff', note: 60, velocity: 0, channel: 0 });
      await settle();
      expect(a.map(stripTime)).toEqual([{ type: 'noteon', note: 60, velocity: 90, channel: 0 }]);
      expect(b.map(stripTime)).toEqual([
        { type: 'noteon', note: 60, velocity: 90, channel: 0 },
        { type: 'noteoff', note: 60, velocity: 0, channel: 0 }
      ]);
    });
  });
}
