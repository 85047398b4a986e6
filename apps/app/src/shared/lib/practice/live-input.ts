// Notes arriving from the connected instrument and from the on-screen keyboard: kept as live
// pitches, echoed on the device output when the settings ask, recorded, and handed to MIDI
// practice's score. The notes and chords exercises hear the instrument themselves.
import type { MidiMessage } from '../instrument';
import type { AppSettings } from '../settings';
import type { SoundEngine } from '../sound';
import { isNoteOn, ON_SCREEN_VELOCITY, updateLivePitches, type RecordingController } from './recorder';
import { pitchKey } from './score';

/** The part of the MIDI practice score the live input feeds. */
export interface LiveScoreTarget {
  readonly active: boolean;
  noteOn(pitch: number): void;
  noteOff(pitch: number): void;
}

export interface LiveInputDeps {
  getSettings(): AppSettings;
  synth: SoundEngine;
  ensureDeviceAudio(): Promise<boolean>;
  record: RecordingController;
  midiScore: LiveScoreTarget;
  /** An instrument is connected: then only its keys count in MIDI practice. */
  instrumentConnected(): boolean;
  onChange?(): void;
}

export interface LiveInput {
  readonly livePitches: readonly number[];
  /**
   * Every pitch is held on the instrument or, with none connected, was pressed on the screen
   * for the current target.
   */
  keysSatisfied(pitches: readonly number[]): boolean;
  /** The pitches asked for at the playhead; none while stopped. Call before judging them. */
  followTarget(pitches: readonly number[] | null): void;
  handleMidiNote(message: MidiMessage): void;
  handleLiveClear(): void;
  onScreenKeyDown(pitch: number): void;
  onScreenKeyUp(pitch: number): void;
}

/**
 * Counts presses and releases per pitch, so a note-on that waits for the device output can tell
 * whether its key is still the same press when the output is ready.
 */
function pressTracker() {
  const generation = new Map<number, number>();
  const bump = (pitch: number) => {
    const next = (generation.get(pitch) ?? 0) + 1;
    generation.set(pitch, next);
    return next;
  };
  return { press: bump, release: bump, current: (pitch: number) => generation.get(pitch) ?? 0 };
}

export function createLiveInput(deps: LiveInputDeps): LiveInput {
  let livePitches: readonly number[] = [];
  const instrumentKeys = pressTracker();
  const screenKeys = pressTracker();

  // Without an instrument the screen keys stand in for it in MIDI practice. One pointer cannot
  // hold a chord, nor a key for the length of its note: a press counts toward the target at the
  // playhead until that target changes.
  const screenDown = new Set<number>();
  const screenHeld = new Set<number>();
  let targetKey: string | null = null;
  const screenCounts = () => !deps.instrumentConnected();
  const screenJudged = () => {
    const s = deps.getSettings();
    return screenCounts() && s.mode === 'learn' && s.learnSubmode === 'midi';
  };

  // A key released before the device output is ready must not sound afterwards: the native
  // synthesizer would hold that note for ever.
  const soundWhenReady = (pitch: number, velocity: number | undefined, keys: ReturnType<typeof pressTracker>) => {
    const press = keys.current(pitch);
    void deps.ensureDeviceAudio().then((ok) => {
      if (ok && keys.current(pitch) === press) deps.synth.noteOn(pitch, velocity);
    });
  };

  return {
    get livePitches() {
      return livePitches;
    },
    keysSatisfied(pitches) {
      const screen = screenCounts();
      return pitches.every((p) => livePitches.includes(p) || (screen && screenHeld.has(p)));
    },
    followTarget(pitches) {
      const key = pitches === null ? null : pitchKey(pitches);
      if (key === targetKey) return;
      targetKey = key;
      for (const p of [...screenHeld]) {
        if (screenDown.has(p)) continue;
        screenHeld.delete(p);
        if (!livePitches.includes(p)) deps.midiScore.noteOff(p);
      }
    },
    handleMidiNote(message) {
      const settings = deps.getSettings();
      const { device } = settings.audio;
      const on = isNoteOn(message);
      const next = updateLivePitches(livePitches, message);
      const changed = next !== livePitches;
      livePitches = next;
      if (on) {
        instrumentKeys.press(message.note);
        deps.record.noteOn(message.note, message.velocity);
        if (device.ble && !device.muted) {
          if (deps.synth.state === 'running') deps.synth.noteOn(message.note, message.velocity);
          else soundWhenReady(message.note, message.velocity, instrumentKeys);
        }
      } else {
        instrumentKeys.release(message.note);
        deps.record.noteOff(message.note);
        if (device.ble) deps.synth.noteOff(message.note);
      }
      if (settings.mode === 'learn' && settings.learnSubmode === 'midi' && deps.midiScore.active) {
        if (on) deps.midiScore.noteOn(message.note);
        else deps.midiScore.noteOff(message.note);
      }
      if (changed) deps.onChange?.();
    },
    handleLiveClear() {
      for (const p of livePitches) {
        instrumentKeys.release(p);
        deps.synth.noteOff(p);
      }
      livePitches = [];
      deps.onChange?.();
    },
    onScreenKeyDown(pitch) {
      const { device } = deps.getSettings().audio;
      screenKeys.press(pitch);
      deps.record.noteOn(pitch, ON_SCREEN_VELOCITY);
      if (device.click && !device.muted) soundWhenReady(pitch, undefined, screenKeys);
      screenDown.add(pitch);
      if (screenJudged()) {
        screenHeld.add(pitch);
        if (deps.midiScore.active) deps.midiScore.noteOn(pitch);
      }
    },
    onScreenKeyUp(pitch) {
      const { device } = deps.getSettings().audio;
      screenKeys.release(pitch);
      screenDown.delete(pitch);
      deps.record.noteOff(pitch);
      if (device.click) deps.synth.noteOff(pitch);
    }
  };
}
