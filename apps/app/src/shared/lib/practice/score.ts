// The MIDI practice score: a judge in "wait" mode fed with the sounding pitches of the piece as
// targets and the instrument's notes; only its counters are shown.
import { PracticeJudge, type JudgeSummary } from './judge';

/** Distinct integer pitches, ascending, joined with ",". */
export function pitchKey(pitches: readonly number[]): string {
  if (pitches.length === 0) return '';
  if (pitches.length === 1) return String(Math.trunc(pitches[0]));
  return [...new Set(pitches.map((p) => Math.trunc(p)))].sort((a, b) => a - b).join(',');
}

export interface MidiScore {
  readonly midiScore: JudgeSummary;
  readonly midiScoreSessionEnded: boolean;
  readonly active: boolean;
  begin(pitches?: readonly number[]): void;
  end(): void;
  clear(): void;
  syncExpected(pitches: readonly number[]): void;
  noteOn(pitch: number): void;
  noteOff(pitch: number): void;
}

export function createMidiScore(onChange?: () => void): MidiScore {
  const judge = new PracticeJudge({ mode: 'wait' });
  let summary = judge.summary();
  let ended = false;
  let active = false;
  let key = '';
  const copy = () => {
    summary = judge.summary();
    onChange?.();
  };
  // Called on every frame: the judge sees a new target only when the set of pitches changes.
  const syncExpected = (pitches: readonly number[]) => {
    if (!active) return;
    const next = pitchKey(pitches);
    if (next === key) return;
    key = next;
    judge.setExpected([...pitches]);
    copy();
  };
  return {
    get midiScore() {
      return summary;
    },
    get midiScoreSessionEnded() {
      return ended;
    },
    get active() {
      return active;
    },
    begin(pitches) {
      judge.resetSession();
      key = '';
      ended = false;
      active = true;
      copy();
      if (pitches) syncExpected(pitches);
    },
    end() {
      if (!active) return;
      active = false;
      ended = true;
      copy();
    },
    clear() {
      judge.resetSession();
      key = '';
      active = false;
      ended = false;
      copy();
    },
    syncExpected,
    noteOn(pitch) {
      if (!active) return;
      judge.noteOn(pitch);
      copy();
    },
    noteOff(pitch) {
      if (!active) return;
      judge.noteOff(pitch);
      copy();
    }
  };
}
