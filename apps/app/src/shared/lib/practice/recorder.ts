// Live pitches held on the instrument, and the recorder that turns the notes played during a
// recording into `RecordedNote`s timed in seconds from its start.
import type { RecordedNote } from '../music';
import type { MidiMessage } from '../instrument';
import { DEFAULT_TIMERS, type Timers } from './clock';

/** Velocity recorded for a press of an on-screen key. */
export const ON_SCREEN_VELOCITY = 100;

/** 0..1: a fraction is kept, a larger value is a MIDI velocity; nothing usable gives 0. */
export function normalizeVelocity(velocity: number): number {
  if (!Number.isFinite(velocity) || velocity <= 0) return 0;
  if (velocity <= 1) return velocity;
  return Math.min(1, velocity / 127);
}

export const isNoteOn = (message: MidiMessage): boolean => message.type === 'noteon' && message.velocity > 0;

/** The held pitches after a message, in press order; the same list when nothing changes. */
export function updateLivePitches(list: readonly number[], message: MidiMessage): readonly number[] {
  const has = list.includes(message.note);
  if (isNoteOn(message)) return has ? list : [...list, message.note];
  return has ? list.filter((p) => p !== message.note) : list;
}

export class NoteRecorder {
  #t0: number | null = null;
  #finished: RecordedNote[] = [];
  #open = new Map<number, { start: number; velocity: number }>();

  get recording(): boolean {
    return this.#t0 !== null;
  }

  start(t0: number): void {
    this.#t0 = t0;
    this.#finished = [];
    this.#open.clear();
  }

  noteOn(pitch: number, velocity: number, t: number): void {
    if (this.#t0 === null) return;
    const p = Math.trunc(pitch);
    if (this.#open.has(p)) this.#close(p, t);
    this.#open.set(p, { start: t, velocity: normalizeVelocity(velocity) });
  }

  noteOff(pitch: number, t: number): void {
    if (this.#t0 === null) return;
    this.#close(Math.trunc(pitch), t);
  }

  stop(t: number = DEFAULT_TIMERS.now()): RecordedNote[] {
    if (this.#t0 === null) return [];
    for (const p of [...this.#open.keys()]) this.#close(p, t);
    const notes = this.#finished;
    this.#t0 = null;
    this.#finished = [];
    return notes;
  }

  #close(pitch: number, t: number): void {
    const open = this.#open.get(pitch);
    if (!open || this.#t0 === null) return;
    this.#open.delete(pitch);
    this.#finished.push({
      pitchMidi: pitch,
      startTimeSeconds: Math.max(0, (open.start - this.#t0) / 1000),
      durationSeconds: Math.max(0, (t - open.start) / 1000),
      velocity: open.velocity
    });
  }
}

export interface RecordingController {
  readonly recording: boolean;
  startRecording(): void;
  stopRecording(): RecordedNote[];
  discardRecording(): void;
  noteOn(pitch: number, velocity: number, t?: number): void;
  noteOff(pitch: number, t?: number): void;
}

export interface RecordingOptions {
  /** Receives the notes of every recording that is stopped (not discarded). */
  onStopped?(notes: RecordedNote[]): void;
  timers?: Pick<Timers, 'now'>;
  onChange?(): void;
}

export function createRecordingController(options: RecordingOptions = {}): RecordingController {
  const recorder = new NoteRecorder();
  const now = () => (options.timers ?? DEFAULT_TIMERS).now();
  let recording = false;
  return {
    get recording() {
      return recording;
    },
    startRecording() {
      if (recording) return;
      recorder.start(now());
      recording = true;
      options.onChange?.();
    },
    stopRecording() {
      if (!recording) return [];
      const notes = recorder.stop(now());
      recording = false;
      options.onStopped?.(notes);
      options.onChange?.();
      return notes;
    },
    discardRecording() {
      if (!recording) return;
      recorder.stop(now());
      recording = false;
      options.onChange?.();
    },
    noteOn(pitch, velocity, t = now()) {
      if (recording) recorder.noteOn(pitch, velocity, t);
    },
    noteOff(pitch, t = now()) {
      if (recording) recorder.noteOff(pitch, t);
    }
  };
}
