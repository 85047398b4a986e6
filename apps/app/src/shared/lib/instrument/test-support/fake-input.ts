// Live instrument input held in memory, for tests of what subscribes to it: a test sets the
// connection and plays notes as if they came from the connected instrument.
import type { InstrumentInputSource } from '../instrument-input.svelte';
import { createListenerSet } from '../listeners';
import type { ConnectionState, MidiListener, MidiMessage, MidiSession } from '../types';

export class FakeInstrumentInput implements InstrumentInputSource {
  #state: ConnectionState = 'disconnected';
  #session: MidiSession | null = null;
  #notes = createListenerSet<MidiMessage>();
  #clears = createListenerSet<void>();
  #changes = createListenerSet<void>();

  get connectionState(): ConnectionState {
    return this.#state;
  }
  set connectionState(state: ConnectionState) {
    if (state === this.#state) return;
    this.#state = state;
    this.#changes.emit();
  }
  get session(): MidiSession | null {
    return this.#session;
  }
  set session(session: MidiSession | null) {
    if (session === this.#session) return;
    this.#session = session;
    this.#changes.emit();
  }

  get noteListeners(): number {
    return this.#notes.size;
  }

  play(message: MidiMessage): void {
    this.#notes.emit(message);
  }
  clear(): void {
    this.#clears.emit();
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
}
