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

/** Every bar that can show while the playhead is in the given stretch, in note order. */
export function barsInWindow(buckets: RollBuckets, windowIndex: number): RollBar[] {
  const seen = new Set<number>();
  const out: RollBar[] = [];
  for (let b = windowIndex - 1; b <= windowIndex + 2; b++) {
    for (const bar of buckets.get(b) ?? []) {
      if (!seen.has(bar.index)) {
        seen.add(bar.index);
        out.push(bar);
      }
    }
  }
  return out.sort((a, b) => a.index - b.index);
}
