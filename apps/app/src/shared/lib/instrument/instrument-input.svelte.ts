// The one owner of live instrument input: the Bluetooth and wired sessions, the connection the
// app is on, and the notes they deliver. The app's start-up starts it; the connect panel shows
// and drives it; the practice session and the exercises subscribe to its notes.
//
// Page thread only.
import { reportError } from '../errors';
import { createBleMidiInput, type BleMidiInput } from './ble-transport';
import { activeMidiSession, setLastMidiErrorCode, type MidiConnectHost } from './connect';
import { createListenerSet } from './listeners';
import type { ConnectionState, MidiListener, MidiMessage, MidiSession, MidiTransport } from './types';
import { createUsbMidiSession, type UsbMidiSession } from './usb-midi';

export const STATE_POLL_MS = 500;

/** What a subscriber of live input reads and hears. */
export interface InstrumentInputSource {
  readonly connectionState: ConnectionState;
  readonly session: MidiSession | null;
  subscribeNotes(listener: MidiListener): () => void;
  /** Held notes are gone (a drop, a disconnect, a transport switch). */
  subscribeClear(listener: () => void): () => void;
  /** The connection state or the current session changed. */
  subscribeChange(listener: () => void): () => void;
}

export interface InstrumentInputStart {
  getTransport(): MidiTransport;
  usbMidiAvailable: boolean;
  // Session makers; the native ones by default.
  createBleInput?(): BleMidiInput;
  createUsbSession?(): UsbMidiSession;
}

export class InstrumentInput implements InstrumentInputSource {
  #connectionState = $state<ConnectionState>('disconnected');
  #session = $state.raw<MidiSession | null>(null);
  #bleInput: BleMidiInput | null = null;
  #usbSession: UsbMidiSession | null = null;
  #getTransport: () => MidiTransport = () => 'ble';
  #stop: (() => void) | null = null;
  #notes = createListenerSet<MidiMessage>();
  #clears = createListenerSet<void>();
  #changes = createListenerSet<void>();
  #losses = createListenerSet<void>();

  get connectionState(): ConnectionState {
    return this.#connectionState;
  }
  set connectionState(state: ConnectionState) {
    if (state === this.#connectionState) return;
    this.#connectionState = state;
    this.#changes.emit();
  }
  get session(): MidiSession | null {
    return this.#session;
  }
  get bleInput(): BleMidiInput | null {
    return this.#bleInput;
  }
  get usbSession(): UsbMidiSession | null {
    return this.#usbSession;
  }

  subscribeNotes(listener: MidiListener): () => void {
    return this.#notes.add(listener);
  }
  subscribeClear(listener: () => void): () => void {
    return this.#clears.add(listener);
  }
  subscribeChange(listener: () => void): () => void {
    return this.#changes.add(listener);
  }
  /** The Bluetooth instrument dropped the link by itself. */
  subscribeLost(listener: () => void): () => void {
    return this.#losses.add(listener);
  }

  /** Hands a note to every subscriber, as the active session does. */
  deliver(message: MidiMessage): void {
    this.#notes.emit(message);
  }

  clearLive(): void {
    this.#clears.emit();
  }

  /** Makes the connection state and the current session those of the active transport's session. */
  sync(): void {
    this.#copyState();
    this.#setSession(this.#active());
  }

  /** Opens both sessions; the returned function closes them. Starting again restarts. */
  start(options: InstrumentInputStart): () => void {
    this.#stop?.();
    this.#getTransport = options.getTransport;
    const bleInput = (options.createBleInput ?? createBleMidiInput)();
    const usbSession = options.usbMidiAvailable ? (options.createUsbSession ?? createUsbMidiSession)() : null;
    this.#bleInput = bleInput;
    this.#usbSession = usbSession;
    bleInput.setOnRemoteDisconnect(() => {
      this.connectionState = 'disconnected';
      this.clearLive();
      reportError('midi:lost');
      setLastMidiErrorCode('midi:lost');
      this.#losses.emit();
    });
    this.#setSession(this.#active());
    const onNote: MidiListener = (message) => {
      this.deliver(message);
      this.#copyState();
    };
    const unsubscribe = [bleInput.subscribe(onNote), usbSession?.subscribe(onNote)];
    const poll = setInterval(() => this.#copyState(), STATE_POLL_MS);

    const stop = () => {
      if (this.#stop !== stop) return;
      this.#stop = null;
      clearInterval(poll);
      for (const off of unsubscribe) off?.();
      this.clearLive();
      bleInput.setOnRemoteDisconnect(null);
      this.#bleInput = null;
      this.#usbSession = null;
      this.#setSession(null);
      for (const s of [bleInput, usbSession]) s?.disconnect().catch(() => {});
    };
    this.#stop = stop;
    return stop;
  }

  #active(): MidiSession | null {
    return activeMidiSession({
      transport: this.#getTransport(),
      bleInput: this.#bleInput,
      usbSession: this.#usbSession
    } as MidiConnectHost);
  }

  #copyState(): void {
    const session = this.#active();
    this.connectionState = session ? session.state : 'disconnected';
  }

  #setSession(session: MidiSession | null): void {
    if (session === this.#session) return;
    this.#session = session;
    this.#changes.emit();
  }
}

/** The app's live input. */
export const instrumentInput = new InstrumentInput();
