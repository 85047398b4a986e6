// The interface of a connected instrument, whatever carries it (Bluetooth LE MIDI or a wired
// port): the practice side plays to and listens through a `MidiSession` only.
export type { MidiTransport } from '../settings';

/** "disconnected" -> "connecting" -> "connected" -> "disconnected"; a failed connect goes back. */
export type ConnectionState = 'disconnected' | 'connecting' | 'connected';

/** One note message from an instrument; both transports deliver exactly this shape. */
export interface MidiMessage {
  type: 'noteon' | 'noteoff';
  /** 0..127 */
  note: number;
  /** 0..127 */
  velocity: number;
  /** 0..15 */
  channel: number;
  /** Page milliseconds of arrival (the native side sends 0). */
  timestamp: number;
}

export type MidiListener = (message: MidiMessage) => void;

export interface MidiSession {
  readonly state: ConnectionState;
  /** Connects to a device (a Bluetooth LE address or a wired port id); without one, the last. */
  connect(id?: string): Promise<void>;
  disconnect(): Promise<void>;
  /** Every message from the instrument reaches the listener until the returned function runs. */
  subscribe(listener: MidiListener): () => void;
  // Sends reject, sending nothing, while the session is not connected.
  noteOn(note: number, velocity: number, channel?: number): Promise<void>;
  noteOff(note: number, velocity?: number, channel?: number): Promise<void>;
  controlChange(controller: number, value: number, channel?: number): Promise<void>;
  /** Control Change 7. */
  setVolume(value: number, channel?: number): Promise<void>;
  /** Control Change 123, value 0. */
  allNotesOff(channel?: number): Promise<void>;
}

export const CC_VOLUME = 7;
export const CC_ALL_NOTES_OFF = 123;
