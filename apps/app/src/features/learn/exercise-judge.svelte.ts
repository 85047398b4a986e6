// The judge the note and chord exercises share: a practice judge in "wait" mode whose events
// become a feedback line and counters, and a pending "next target" a short while after a hit.
// Page thread only. The pending timer belongs to the exercise: skip, reset and unmount cancel it,
// so a hit just before leaving never moves a screen that is gone.
import type { MidiMessage } from '$shared/lib/instrument';
import { PracticeJudge, type JudgeEvent, type JudgeSummary } from '$shared/lib/practice';

/** Delay between a hit and the next target, in milliseconds. */
export const NEXT_TARGET_DELAY_MS = 280;

export type FeedbackKind = JudgeEvent['kind'];

/** Asked anew at every event, so texts follow the current target and locale. */
export interface FeedbackFormatter {
  hit(event: JudgeEvent): string;
  wrong(event: JudgeEvent): string;
  miss(event: JudgeEvent): string;
  onHit(): void;
}

export interface ExerciseJudge {
  readonly live: readonly number[];
  readonly feedback: string | null;
  readonly feedbackKind: FeedbackKind | null;
  readonly summary: JudgeSummary;
  setExpected(pitches: readonly number[]): void;
  handleNote(message: MidiMessage): void;
  /** Returns what the press was judged. */
  noteOn(pitch: number): readonly JudgeEvent[];
  noteOff(pitch: number): void;
  expire(): void;
  resetSessionStats(): void;
  /** Drops a pending next target. */
  cancelPending(): void;
}

export function createExerciseJudge(formatter: () => FeedbackFormatter): ExerciseJudge {
  const judge = new PracticeJudge({ mode: 'wait' });
  const s = $state({
    live: [] as number[],
    feedback: null as string | null,
    feedbackKind: null as FeedbackKind | null,
    summary: judge.summary()
  });
  let pending: ReturnType<typeof setTimeout> | null = null;

  function cancelPending() {
    if (pending !== null) clearTimeout(pending);
    pending = null;
  }

  function process(events: JudgeEvent[]): readonly JudgeEvent[] {
    for (const event of events) {
      const f = formatter();
      s.feedbackKind = event.kind;
      s.feedback = f[event.kind](event);
      s.summary = judge.summary();
      if (event.kind === 'hit') {
        cancelPending();
        pending = setTimeout(() => {
          pending = null;
          formatter().onHit();
        }, NEXT_TARGET_DELAY_MS);
      }
    }
    s.live = judge.getLive();
    return events;
  }

  return {
    get live() {
      return s.live;
    },
    get feedback() {
      return s.feedback;
    },
    get feedbackKind() {
      return s.feedbackKind;
    },
    get summary() {
      return s.summary;
    },
    setExpected(pitches) {
      s.feedback = null;
      s.feedbackKind = null;
      process(judge.setExpected([...pitches]));
    },
    handleNote(message) {
      if (message.type === 'noteon' && message.velocity > 0) process(judge.noteOn(message.note));
      else process(judge.noteOff(message.note));
    },
    noteOn: (pitch) => process(judge.noteOn(pitch)),
    noteOff: (pitch) => void process(judge.noteOff(pitch)),
    expire: () => void process(judge.expire()),
    resetSessionStats() {
      cancelPending();
      judge.resetSession();
      s.summary = judge.summary();
      s.live = judge.getLive();
    },
    cancelPending
  };
}
