// State of the note and chord exercises: the target, how the next one is drawn, skip and reset,
// what the on-screen keys do and which keys are lit. Each exercise owns one exercise judge.
// Targets stay within C4..B4.
import { translate } from '$shared/lib/i18n';
import { instrumentInput, type InstrumentInputSource, type MidiMessage } from '$shared/lib/instrument';
import { chordName, chordPitches, pitchName, type ChordQuality } from '$shared/lib/music';
import { createExerciseJudge, type ExerciseJudge, type FeedbackFormatter } from './exercise-judge.svelte';

export const TARGET_LOW = 60;
export const TARGET_HIGH = 71;
export const TARGET_RANGE_TEXT = `${pitchName(TARGET_LOW)}–${pitchName(TARGET_HIGH)}`;
export const CHORD_QUALITIES: readonly ChordQuality[] = ['maj', 'min', '7'];
const NOTE_DRAWS = 20;
const CHORD_DRAWS = 40;

export type Progression = 'random' | 'scale';

/** The properties both exercise screens take. */
export interface ExerciseScreenProps {
  connected?: boolean;
  allowClick?: boolean;
  usbMidiAvailable?: boolean;
  onClickDown?: (pitch: number) => void;
  onClickUp?: (pitch: number) => void;
  onOpenConnect?: () => void;
  onOpenSoundSettings?: () => void;
  /** Test seam: the draw of the next random target. */
  random?: () => number;
  /** Test seam: the live instrument input the screen judges; the app's by default. */
  input?: Pick<InstrumentInputSource, 'subscribeNotes'>;
}

/** Judges the instrument's notes while the screen is shown; returns the unsubscribe. */
export function hearInstrument(props: ExerciseScreenProps, exercise: Pick<Exercise, 'handleNote'>): () => void {
  return (props.input ?? instrumentInput).subscribeNotes((message) => exercise.handleNote(message));
}

/** Exercise options that follow a screen's current properties. */
export function screenOptions(props: ExerciseScreenProps): ExerciseOptions {
  return {
    random: props.random,
    allowClick: () => props.allowClick ?? false,
    onClickDown: (p) => props.onClickDown?.(p),
    onClickUp: (p) => props.onClickUp?.(p)
  };
}

/** What either exercise screen hands the shared keyboard frame: its texts by kind, the judge's feedback, lit keys and key handlers. */
export function exerciseKeyboardProps(kind: 'notes' | 'chords', props: ExerciseScreenProps, exercise: Exercise) {
  const { feedback, feedbackKind } = exercise.judge;
  return {
    ariaLabel: translate(`learn.${kind}.aria`),
    statsAriaLabel: translate(`learn.${kind}.aria.score`),
    connected: props.connected,
    usbMidiAvailable: props.usbMidiAvailable,
    connectHint: `learn.${kind}.connectHint`,
    connectHintBleOnly: `learn.${kind}.connectHint.bleOnly`,
    feedback,
    feedbackKind: feedbackKind === 'miss' ? null : feedbackKind,
    allowClick: props.allowClick,
    activeNotes: exercise.litKeys,
    onKeyDown: (pitch: number) => exercise.keyDown(pitch),
    onKeyUp: (pitch: number) => exercise.keyUp(pitch),
    onOpenConnect: props.onOpenConnect,
    onOpenSoundSettings: props.onOpenSoundSettings
  };
}

export interface ExerciseOptions {
  /** Uniform in [0, 1); Math.random unless given. */
  random?: () => number;
  /** The on-screen keys play and are judged. */
  allowClick?: () => boolean;
  onClickDown?: (pitch: number) => void;
  onClickUp?: (pitch: number) => void;
}

/** What both exercise screens need from their state. */
export interface Exercise {
  readonly judge: ExerciseJudge;
  readonly litKeys: number[];
  handleNote(message: MidiMessage): void;
  keyDown(pitch: number): void;
  keyUp(pitch: number): void;
  skip(): void;
  reset(): void;
  /** The screen is leaving: nothing may fire after this. */
  dispose(): void;
}

const randomPitch = (random: () => number) => TARGET_LOW + Math.floor(random() * (TARGET_HIGH - TARGET_LOW + 1));
// Copies accessors as accessors, so the added fields stay live.
const withFields = <A extends object, B extends object>(base: A, fields: B) =>
  Object.defineProperties(base, Object.getOwnPropertyDescriptors(fields)) as A & B;
const unique = (pitches: readonly number[]) => [...new Set(pitches)];

function exerciseBase(
  options: ExerciseOptions,
  formatter: () => FeedbackFormatter,
  target: () => readonly number[],
  next: () => void,
  start: () => void,
  buildChord = false
): Exercise {
  const judge = createExerciseJudge(formatter);
  const allow = () => options.allowClick?.() ?? false;
  // One pointer presses one key at a time: in the chord exercise a screen press stays held until
  // the chord is complete or a note outside it is pressed.
  let built: number[] = [];
  const releaseBuilt = () => {
    const pitches = built;
    built = [];
    for (const p of pitches) judge.noteOff(p);
  };
  return {
    judge,
    get litKeys() {
      return unique([...target(), ...judge.live]);
    },
    handleNote: (message) => judge.handleNote(message),
    keyDown(pitch) {
      if (!allow()) return;
      options.onClickDown?.(pitch);
      const judged = judge.noteOn(pitch);
      if (!buildChord) return;
      if (judged.length > 0) releaseBuilt();
      // After the chord was judged right, a press waits for no chord: it is not kept.
      else if (judge.feedbackKind !== 'hit' && !built.includes(pitch)) built.push(pitch);
    },
    keyUp(pitch) {
      if (!allow()) return;
      options.onClickUp?.(pitch);
      if (!built.includes(pitch)) judge.noteOff(pitch);
    },
    skip() {
      judge.cancelPending();
      judge.expire();
      releaseBuilt();
      next();
    },
    reset() {
      built = [];
      judge.resetSessionStats();
      start();
    },
    dispose: () => judge.cancelPending()
  };
}

export interface NotesExercise extends Exercise {
  readonly target: number;
  progression: Progression;
}

export function nextNoteTarget(current: number, progression: Progression, random: () => number): number {
  if (progression === 'scale') return current >= TARGET_HIGH ? TARGET_LOW : current + 1;
  let drawn = current;
  for (let i = 0; i < NOTE_DRAWS; i++) {
    drawn = randomPitch(random);
    if (drawn !== current) break;
  }
  return drawn;
}

export function createNotesExercise(options: ExerciseOptions = {}): NotesExercise {
  const random = options.random ?? Math.random;
  const s = $state({ target: 60, progression: 'random' as Progression });
  const setTarget = (p: number) => {
    s.target = p;
    base.judge.setExpected([p]);
  };
  const next = () => setTarget(nextNoteTarget(s.target, s.progression, random));
  const base = exerciseBase(
    options,
    () => ({
      hit: () => translate('learn.notes.feedback.hit', { pitch: pitchName(s.target) }),
      wrong: (e) => translate('learn.notes.feedback.wrong', { pitch: pitchName(e.pitches[0]) }),
      miss: () => translate('learn.notes.feedback.miss'),
      onHit: next
    }),
    () => [s.target],
    next,
    () => setTarget(TARGET_LOW + Math.floor((TARGET_HIGH - TARGET_LOW) / 2))
  );
  return withFields(base, {
    get target() {
      return s.target;
    },
    get progression() {
      return s.progression;
    },
    set progression(p: Progression) {
      s.progression = p;
    }
  });
}

export interface ChordTarget {
  root: number;
  quality: ChordQuality;
}

export interface ChordsExercise extends Exercise {
  readonly chord: ChordTarget;
  readonly pitches: number[];
}

export function nextChordTarget(current: ChordTarget, random: () => number): ChordTarget {
  let drawn = current;
  for (let i = 0; i < CHORD_DRAWS; i++) {
    drawn = { root: randomPitch(random), quality: CHORD_QUALITIES[Math.floor(random() * CHORD_QUALITIES.length)] };
    if (drawn.root !== current.root || drawn.quality !== current.quality) break;
  }
  return drawn;
}

export function createChordsExercise(options: ExerciseOptions = {}): ChordsExercise {
  const random = options.random ?? Math.random;
  const s = $state({ chord: { root: 60, quality: 'maj' } as ChordTarget, pitches: chordPitches(60, 'maj') });
  const setChord = (chord: ChordTarget) => {
    s.chord = chord;
    s.pitches = chordPitches(chord.root, chord.quality);
    base.judge.setExpected(s.pitches);
  };
  const next = () => setChord(nextChordTarget(s.chord, random));
  const base = exerciseBase(
    options,
    () => ({
      hit: () => translate('learn.chords.feedback.hit', { chord: chordName(s.chord.root, s.chord.quality) }),
      wrong: (e) => translate('learn.chords.feedback.wrong', { pitch: pitchName(e.pitches[0]) }),
      miss: () => translate('learn.chords.feedback.miss'),
      onHit: next
    }),
    () => s.pitches,
    next,
    () => setChord({ root: 60, quality: 'maj' }),
    true
  );
  return withFields(base, {
    get chord() {
      return s.chord;
    },
    get pitches() {
      return s.pitches;
    }
  });
}
