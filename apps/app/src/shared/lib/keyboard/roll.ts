// Geometry of the falling-notes roll. The bars are laid out once per piece, hands, hand mode,
// range and look-ahead; time only moves the one layer that holds them.
import type { Hand, HandMode, PieceNote } from '../music';
import { buildKeyboardLayout, isBlackKey, keyGeometry } from './layout';

export const DEFAULT_LOOK_AHEAD_SECONDS = 4;

export interface RollBar {
  /** Stable identity: pitch, onset, duration and index. */
  key: string;
  index: number;
  midi: number;
  onset: number;
  duration: number;
  leftPercent: number;
  widthPercent: number;
  topPercent: number;
  heightPercent: number;
  black: boolean;
  hand: Hand | null;
  inactive: boolean;
}

export interface RollLayoutInput {
  notes: readonly PieceNote[];
  noteHands?: readonly Hand[] | null;
  handMode?: HandMode;
  startNote: number;
  endNote: number;
  lookAheadSeconds?: number;
}

/** The look-ahead in use: a value that is not above 0 means the default. */
export function effectiveLookAhead(seconds: number | null | undefined): number {
  return typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? seconds : DEFAULT_LOOK_AHEAD_SECONDS;
}

export function layoutRollBars(input: RollLayoutInput): RollBar[] {
  const L = effectiveLookAhead(input.lookAheadSeconds);
  const layout = buildKeyboardLayout(input.startNote, input.endNote);
  const hands = input.noteHands && input.noteHands.length > 0 ? input.noteHands : null;
  const mode = input.handMode ?? 'both';
  const bars: RollBar[] = [];
  input.notes.forEach((note, i) => {
    if (note.pitch < layout.start || note.pitch > layout.end) return;
    const geometry = keyGeometry(note.pitch, layout);
    if (!geometry) return;
    const hand = hands ? (hands[i] ?? null) : null;
    const inactive = hands !== null && mode !== 'both' && hand !== null && hand !== mode;
    bars.push({
      key: `${note.pitch}:${note.onset}:${note.duration}:${i}`,
      index: i,
      midi: note.pitch,
      onset: note.onset,
      duration: note.duration,
      leftPercent: geometry.left * 100,
      widthPercent: geometry.width * 100,
      topPercent: (1 - (note.onset + note.duration) / L) * 100,
      heightPercent: (note.duration / L) * 100,
      black: isBlackKey(note.pitch),
      hand,
      inactive
    });
  });
  return bars;
}

/** How far the bar layer moves down at a time, as a percentage of the roll height. */
export function rollOffsetPercent(timeSeconds: number, lookAheadSeconds: number): number {
  const t = Number.isFinite(timeSeconds) ? timeSeconds : 0;
  return (t / effectiveLookAhead(lookAheadSeconds)) * 100;
}

export type RollLabel = (info: { start: number; end: number; time: string }) => string;

export const defaultRollLabel: RollLabel = ({ start, end, time }) =>
  `Falling notes from MIDI ${start} to ${end}, playhead at ${time}s`;

export function rollTimeText(timeSeconds: number): string {
  return (Number.isFinite(timeSeconds) ? timeSeconds : 0).toFixed(2);
}

/**
 * Bars by look-ahead-long stretch of time, so the roll only keeps the bars near the playhead in
 * the page: a long piece would otherwise put tens of thousands of elements in the one layer.
 */
export type RollBuckets = Map<number, RollBar[]>;

export function bucketRollBars(bars: readonly RollBar[], lookAheadSeconds: number): RollBuckets {
  const L = effectiveLookAhead(lookAheadSeconds);
  const buckets: RollBuckets = new Map();
  for (const bar of bars) {
    const first = Math.floor(bar.onset / L);
    const last = Math.floor((bar.onset + bar.duration) / L);
    for (let b = first; b <= last; b++) {
      let list = buckets.get(b);
      if (!list) buckets.set(b, (list = []));
      list.push(bar);
    }
  }
  return buckets;
}

/** The stretch the playhead is in; its bars and those of the stretches either side are drawn. */
export function rollWindowIndex(timeSeconds: number, lookAheadSeconds: number): number {
  return Math.floor((Number.isFinite(timeSeconds) ? timeSeconds : 0) / effectiveLookAhead(lookAheadSeconds));
}

/** The bars of stretches `first`..`last`, each once, in note order. */
function barsInStretches(buckets: RollBuckets, first: number, last: number): RollBar[] {
  const seen = new Set<number>();
  const out: RollBar[] = [];
  for (let b = first; b <= last; b++) {
    for (const bar of buckets.get(b) ?? []) {
      if (!seen.has(bar.index)) {
        seen.add(bar.index);
        out.push(bar);
      }
    }
  }
  return inNoteOrder(out);
}

function inNoteOrder(bars: RollBar[]): RollBar[] {
  return bars.sort((a, b) => a.index - b.index);
}

/** Every bar that can show while the playhead is in the given stretch, in note order. */
export function barsInWindow(buckets: RollBuckets, windowIndex: number): RollBar[] {
  return barsInStretches(buckets, windowIndex - 1, windowIndex + 2);
}

/** How many bars the roll adds or drops per frame while it catches up with a step of play. */
export const ROLL_BARS_PER_FRAME = 100;

export interface RollWindowMove {
  /** What the page shows at once. */
  now: readonly RollBar[];
  /** What it then moves to, `ROLL_BARS_PER_FRAME` bars a frame (see `stepRollBars`). */
  target: RollBar[];
}

/**
 * The bars kept in the page when the playhead goes from stretch `from` to `to`. Building the few
 * hundred bars of a stretch takes longer than a frame in a loaded web view, so a step of one
 * stretch forward (play) leaves the stretch two ahead, a whole look-ahead away from showing, to
 * come in a slice per frame, and the passed one to go likewise. Whatever can be on screen in the new
 * stretch is there at once (in play it already is). Any other move (a seek, going back, a jump)
 * shows the whole new window at once.
 */
export function moveRollWindow(
  buckets: RollBuckets,
  shown: readonly RollBar[],
  from: number,
  to: number
): RollWindowMove {
  const target = barsInWindow(buckets, to);
  if (to !== from + 1) return { now: target, target };
  const have = new Set(shown.map((bar) => bar.index));
  const missing = barsInStretches(buckets, to, to + 1).filter((bar) => !have.has(bar.index));
  return { now: missing.length ? inNoteOrder([...shown, ...missing]) : shown, target };
}

/**
 * One frame's step from `shown` towards `target`: at most `limit` bars added (first) or dropped,
 * in note order, so bars that overlap keep drawing in the same order. Returns `shown` itself when
 * there is nothing left to do.
 */
export function stepRollBars(
  shown: readonly RollBar[],
  target: readonly RollBar[],
  limit = ROLL_BARS_PER_FRAME
): readonly RollBar[] {
  const have = new Set(shown.map((bar) => bar.index));
  const wanted = new Set(target.map((bar) => bar.index));
  const added = target.filter((bar) => !have.has(bar.index)).slice(0, limit);
  let drops = limit - added.length;
  const kept = shown.filter((bar) => {
    if (wanted.has(bar.index) || drops === 0) return true;
    drops--;
    return false;
  });
  if (added.length === 0 && kept.length === shown.length) return shown;
  return inNoteOrder([...kept, ...added]);
}
