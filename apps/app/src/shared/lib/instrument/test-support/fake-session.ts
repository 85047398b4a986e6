// A `MidiSession` held entirely in memory, for tests of the practice side: it logs every message
// sent as its three bytes, delivers messages as if played on an instrument, and can be told to
// fail connects or sends.
import { createListenerSet } from '../listeners';
import {
  CC_ALL_NOTES_OFF,
  CC_VOLUME,
  type ConnectionState,
  type MidiListener,
  type MidiMessage,
  type MidiSession
} from '../types';

export const FAKE_NOT_CONNECTED = 'Fake instrument not connected';

export class FakeMidiSession implements MidiSession {
  state: ConnectionState = 'disconnected';
  /** Every message sent, as [status, data1, data2]. */
  sent: number[][] = [];
  /** States passed through, in order. */
  states: ConnectionState[] = [];
  lastId: string | undefined;
  failConnect = false;
  /** When set, every send rejects with this text (or an error without a message for ''). */
  failSends: string | null = null;
  #listeners = createListenerSet<MidiMessage>();

  #set(state: ConnectionState) {
    this.state = state;
    this.states.push(state);
  }

  async connect(id?: string): Promise<void> {
    this.#set('connecting');
    await Promise.resolve();
    if (this.failConnect || (id ?? this.lastId) === undefined) {
      this.failConnect = false;
      this.#set('disconnected');
      throw new Error('Fake instrument could not connect');
    }
    this.lastId = id ?? this.lastId;
    this.#set('connected');
  }

  async disconnect(): Promise<void> {
    if (this.state !== 'disconnected') this.#set('disconnected');
  }

  subscribe(listener: MidiListener): () => void {
    return this.#listeners.add(listener);
  }

  deliver(message: Omit<MidiMessage, 'timestamp'> & { timestamp?: number }): void {
    this.#listeners.emit({ timestamp: 0, ...message });
  }

  async #send(bytes: number[]): Promise<void> {
    if (this.state !== 'connected') throw new Error(FAKE_NOT_CONNECTED);
    if (this.failSends !== null) throw this.failSends === '' ? {} : new Error(this.failSends);
    this.sent.push(bytes);
  }

  noteOn(note: number, velocity: number, channel = 0) {
    return this.#send([0x90 | channel, note, velocity]);
  }
  noteOff(note: number, velocity = 0, channel = 0) {
    return this.#send([0x80 | channel, note, velocity]);
  }
  controlChange(controller: number, value: number, channel = 0) {
    return this.#send([0xb0 | channel, controller, value]);
  }
  setVolume(value: number, channel = 0) {
    return this.controlChange(CC_VOLUME, value, channel);
  }
  allNotesOff(channel = 0) {
    return this.controlChange(CC_ALL_NOTES_OFF, 0, channel);
  }
}
