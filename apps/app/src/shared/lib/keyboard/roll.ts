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

export function rollTimeText(timeSeconds: number): string {
  return (Number.isFinite(timeSeconds) ? timeSeconds : 0).toFixed(2);
}

/**
 * Bars by look-ahead-long stretch of time, so the roll only keeps the bars near the playhead in
 * the page: a long piece would otherwise put tens of thousands of elements in the one layer. A bar
 * is listed under every stretch it meets.
 */
export interface RollBuckets {
  lookAheadSeconds: number;
  byStretch: Map<number, RollBar[]>;
}

export function bucketRollBars(bars: readonly RollBar[], lookAheadSeconds: number): RollBuckets {
  const L = effectiveLookAhead(lookAheadSeconds);
  const byStretch = new Map<number, RollBar[]>();
  for (const bar of bars) {
    const first = Math.floor(bar.onset / L);
    const last = Math.floor((bar.onset + bar.duration) / L);
    for (let b = first; b <= last; b++) {
      let list = byStretch.get(b);
      if (!list) byStretch.set(b, (list = []));
      list.push(bar);
    }
  }
  return { lookAheadSeconds: L, byStretch };
}

/** The stretch the playhead is in; its bars and those of the stretches either side are drawn. */
export function rollWindowIndex(timeSeconds: number, lookAheadSeconds: number): number {
  return Math.floor((Number.isFinite(timeSeconds) ? timeSeconds : 0) / effectiveLookAhead(lookAheadSeconds));
}

const startStretch = (buckets: RollBuckets, bar: RollBar) => Math.floor(bar.onset / buckets.lookAheadSeconds);

/**
 * A group of bars the page keeps together: the bars that start in one stretch, keyed by its
 * number, or ("held") those that started before the window and still reach into it. A stretch is
 * a box one roll high whose lower edge is the stretch's start; all are painted in the one moving
 * layer, and one coming or going is a look-ahead away from the screen, so it repaints nothing
 * in view.
 */
export interface RollStretch {
  key: string;
  /** The box's top, in percent of the roll's height from the top of the bar layer. */
  topPercent: number;
  bars: readonly RollBar[];
}

const HELD = 'held';

/** The window's bars as groups: the held ones first, then each stretch's in time order. */
export function stretchesInWindow(buckets: RollBuckets, windowIndex: number): RollStretch[] {
  const first = windowIndex - 1;
  const held = (buckets.byStretch.get(first) ?? []).filter((bar) => startStretch(buckets, bar) < first);
  const out: RollStretch[] = [{ key: HELD, topPercent: 0, bars: held }];
  for (let b = first; b <= windowIndex + 2; b++) {
    const bars = (buckets.byStretch.get(b) ?? []).filter((bar) => startStretch(buckets, bar) === b);
    out.push({ key: String(b), topPercent: -b * 100, bars });
  }
  return out;
}

/** How many bars the roll adds per frame while it catches up with a step of play. */
export const ROLL_BARS_PER_FRAME = 100;

export interface RollWindowMove {
  /** What the page shows at once. */
  now: readonly RollStretch[];
  /** What it then grows into, `ROLL_BARS_PER_FRAME` bars a frame (see `stepRollStretches`). */
  target: readonly RollStretch[];
}

/**
 * The groups kept in the page when the playhead goes from stretch `from` to `to`. Building the
 * few hundred bars of a stretch takes longer than a frame in a loaded web view, so a step of one
 * stretch forward (play) starts the stretch two ahead, a whole look-ahead away from showing, empty
 * and fills it a slice per frame. Groups already in the page stay as they are. Any other move (a
 * seek, going back, a jump) shows the whole new window at once.
 */
export function moveRollWindow(
  buckets: RollBuckets,
  shown: readonly RollStretch[],
  from: number,
  to: number
): RollWindowMove {
  const target = stretchesInWindow(buckets, to);
  const had = new Map(shown.map((group) => [group.key, group]));
  const far = String(to + 2);
  const now = target.map((group) => {
    const old = had.get(group.key);
    if (old && group.key !== HELD && old.bars.length === group.bars.length) return old;
    if (to === from + 1 && group.key === far) return old ?? { ...group, bars: [] };
    return group;
  });
  return { now, target };
}

/**
 * One frame's step from `shown` towards `target`: the first group not yet full gets up to `limit`
 * more of its bars, in note order. Returns `shown` itself when every group is full.
 */
export function stepRollStretches(
  shown: readonly RollStretch[],
  target: readonly RollStretch[],
  limit = ROLL_BARS_PER_FRAME
): readonly RollStretch[] {
  const i = shown.findIndex((group, j) => group.bars.length < (target[j]?.bars.length ?? 0));
  if (i < 0) return shown;
  const full = target[i];
  const count = shown[i].bars.length + limit;
  const grown = count >= full.bars.length ? full : { ...full, bars: full.bars.slice(0, count) };
  return shown.map((group, j) => (j === i ? grown : group));
}
