// Wired MIDI instruments: the native port commands, typed, and `UsbMidiSession`, the session
// over them. Outside the window shell there are no ports: listing answers an empty list and
// connecting rejects with the shell's own error.
//
// Errors: "UsbMidiSession.connect: input port id required", "UsbMidiSession: not connected";
// the native texts ("MIDI input port not found: …", "MIDI output not connected", …) pass through.
import { invokeCommand, isShellRuntime, listen } from '../shell';
import { createListenerSet } from './listeners';
import {
  CC_ALL_NOTES_OFF,
  CC_VOLUME,
  type ConnectionState,
  type MidiListener,
  type MidiMessage,
  type MidiSession
} from './types';

/** One wired port; `id` and `name` are the same text. */
export interface MidiPort {
  id: string;
  name: string;
  direction: 'input' | 'output' | 'both';
}

type Unlisten = () => void;

export interface NativeMidiBridge {
  listPorts(): Promise<MidiPort[]>;
  connect(inputId: string, outputId?: string | null): Promise<void>;
  disconnect(): Promise<void>;
  send(status: number, data1: number, data2?: number | null): Promise<void>;
  listen(callback: (message: MidiMessage) => void): Promise<Unlisten> | Unlisten;
}

function asPort(raw: unknown): MidiPort | null {
  if (!raw || typeof raw !== 'object') return null;
  const { id, name, direction } = raw as Record<string, unknown>;
  if (typeof id !== 'string') return null;
  const dir = direction === 'input' || direction === 'output' || direction === 'both' ? direction : 'both';
  return { id, name: typeof name === 'string' ? name : id, direction: dir };
}

function pageNow(): number | null {
  return typeof performance !== 'undefined' && typeof performance.now === 'function' ? performance.now() : null;
}

const byte7 = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) & 127 : 0);

/** The native message payload as a `MidiMessage`, stamped with the page's arrival time. */
export function midiMessageFromNative(raw: unknown, now: number | null = pageNow()): MidiMessage | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (r.type !== 'noteon' && r.type !== 'noteoff') return null;
  const own = typeof r.timestamp === 'number' && Number.isFinite(r.timestamp) ? r.timestamp : 0;
  return {
    type: r.type,
    note: byte7(r.note),
    velocity: byte7(r.velocity),
    channel: typeof r.channel === 'number' ? Math.trunc(r.channel) & 15 : 0,
    timestamp: now ?? own
  };
}

export function createNativeMidiBridge(): NativeMidiBridge {
  return {
    async listPorts() {
      if (!isShellRuntime()) return [];
      const answer = await invokeCommand<unknown>('midi_list_ports');
      if (!Array.isArray(answer)) return [];
      return answer.map(asPort).filter((p): p is MidiPort => p !== null);
    },
    async connect(inputId, outputId) {
      await invokeCommand('midi_connect', { inputId, outputId: outputId ?? null });
    },
    async disconnect() {
      if (!isShellRuntime()) return;
      await invokeCommand('midi_disconnect');
    },
    async send(status, data1, data2) {
      await invokeCommand('midi_send', { status, data1, data2: data2 ?? null });
    },
    listen(callback) {
      return listen<unknown>('midi-message', (event) => {
        const message = midiMessageFromNative(event.payload);
        if (message) callback(message);
      });
    }
  };
}

export const isInputCapable = (port: MidiPort) => port.direction !== 'output';

export function usbPortScore(port: MidiPort): number {
  const n = port.name.toLowerCase();
  let score = 0;
  if (n.includes('digital piano')) score += 100;
  if (n.includes('piano') && !n.includes('through')) score += 60;
  if (n.includes('through')) score -= 50;
  if (port.direction === 'both') score += 10;
  return score;
}

/** The input-capable port most likely to be the instrument; earlier wins a tie. */
export function preferPort(ports: readonly MidiPort[]): MidiPort | null {
  let best: MidiPort | null = null;
  let bestScore = -Infinity;
  for (const port of ports) {
    if (!isInputCapable(port)) continue;
    const score = usbPortScore(port);
    if (score > bestScore) {
      best = port;
      bestScore = score;
    }
  }
  return best;
}

const asError = (err: unknown) => (err instanceof Error ? err : new Error(typeof err === 'string' ? err : String(err)));

export class UsbMidiSession implements MidiSession {
  #bridge: NativeMidiBridge;
  #state: ConnectionState = 'disconnected';
  #portId: string | undefined;
  #listeners = createListenerSet<MidiMessage>();
  #unlisten: Unlisten | null = null;

  constructor({ bridge }: { bridge: NativeMidiBridge }) {
    this.#bridge = bridge;
  }

  static preferPort(ports: readonly MidiPort[]): MidiPort | null {
    return preferPort(ports);
  }

  get state(): ConnectionState {
    return this.#state;
  }

  listPorts(): Promise<MidiPort[]> {
    return this.#bridge.listPorts();
  }

  async connect(inputId?: string, outputId?: string): Promise<void> {
    const id = inputId ?? this.#portId;
    if (id === undefined || id === '') throw new Error('UsbMidiSession.connect: input port id required');
    if (this.#state === 'connected' && this.#portId === id) return;
    if (this.#state === 'connected') await this.disconnect();
    this.#state = 'connecting';
    this.#portId = id;
    try {
      await this.#bridge.connect(id, outputId);
      this.#stopListening();
      const unlisten = await this.#bridge.listen((message) =>
        this.#listeners.emit({ ...message, timestamp: message.timestamp > 0 ? message.timestamp : (pageNow() ?? 0) })
      );
      // A disconnect that came in while listening started wins.
      if (this.#state !== 'connecting') {
        unlisten();
        return;
      }
      this.#unlisten = unlisten;
      this.#state = 'connected';
    } catch (err) {
      this.#state = 'disconnected';
      this.#stopListening();
      await this.#bridge.disconnect().catch(() => {});
      throw asError(err);
    }
  }

  async disconnect(): Promise<void> {
    if (this.#state === 'disconnected' && this.#unlisten === null) return;
    this.#stopListening();
    try {
      await this.#bridge.disconnect();
    } finally {
      this.#state = 'disconnected';
    }
  }

  subscribe(listener: MidiListener): () => void {
    return this.#listeners.add(listener);
  }

  #stopListening(): void {
    const unlisten = this.#unlisten;
    this.#unlisten = null;
    unlisten?.();
  }

  async #send(status: number, data1: number, data2: number): Promise<void> {
    if (this.#state !== 'connected') throw new Error('UsbMidiSession: not connected');
    await this.#bridge.send(status, data1 & 127, data2 & 127);
  }

  noteOn(note: number, velocity: number, channel = 0) {
    return this.#send(0x90 | (channel & 15), note, velocity);
  }
  noteOff(note: number, velocity = 0, channel = 0) {
    return this.#send(0x80 | (channel & 15), note, velocity);
  }
  controlChange(controller: number, value: number, channel = 0) {
    return this.#send(0xb0 | (channel & 15), controller, value);
  }
  setVolume(value: number, channel = 0) {
    return this.controlChange(CC_VOLUME, value, channel);
  }
  allNotesOff(channel = 0) {
    return this.controlChange(CC_ALL_NOTES_OFF, 0, channel);
  }
}

export function createUsbMidiSession(): UsbMidiSession {
  return new UsbMidiSession({ bridge: createNativeMidiBridge() });
}
