import { describe, expect, it } from 'vitest';
import {
  buildKeyboardLayout,
  cKeyCaption,
  homeKey,
  isBlackKey,
  isWhiteKey,
  keyElementMode,
  keyGeometry
} from './layout';
import {
  bucketRollBars,
  layoutRollBars,
  moveRollWindow,
  rollOffsetPercent,
  rollWindowIndex,
  stepRollStretches,
  stretchesInWindow,
  type RollBar,
  type RollStretch
} from './roll';
import type { PieceNote } from '../music';

const note = (pitch: number, onset: number, duration: number): PieceNote => ({
  pitch,
  onset,
  duration,
  velocity: 90,
  channel: 0
});

describe('keyboard layout', () => {
  it('has 52 white and 36 black keys over 88 keys, whichever end comes first', () => {
    const a = buildKeyboardLayout(21, 108);
    expect([a.whiteCount, a.whiteKeys.length, a.blackKeys.length]).toEqual([52, 52, 36]);
    expect(buildKeyboardLayout(108, 21)).toEqual(a);
    expect(a.whiteKeys[0]).toEqual({ midi: 21, color: 'white' });
    expect(a.whiteKeys.every((k) => isWhiteKey(k.midi)) && a.blackKeys.every((k) => isBlackKey(k.midi))).toBe(true);
  });

  it('places keys as fractions of the width', () => {
    const octave = buildKeyboardLayout(60, 71);
    expect(octave.whiteCount).toBe(7);
    expect(octave.blackKeys[0].midi).toBe(61);
    expect(octave.blackKeys[0].leftFraction).toBeCloseTo(0.1, 12);
    expect(keyGeometry(64, octave)).toEqual({ left: 2 / 7, width: 1 / 7 });
    const cSharp = keyGeometry(61, octave)!;
    // Centred on the C–D boundary, 0.6 of a white key wide.
    expect(cSharp.left + cSharp.width / 2).toBeCloseTo(1 / 7, 12);
    expect(cSharp.width).toBeCloseTo(0.6 / 7, 12);
    expect(keyGeometry(59, octave)).toBeNull();
  });

  it('draws nothing for a range holding only a black key', () => {
    const only = buildKeyboardLayout(61, 61);
    expect(only.whiteCount).toBe(0);
    expect(only.blackKeys).toEqual([{ midi: 61, color: 'black', leftFraction: 0 }]);
    expect(keyGeometry(61, only)).toBeNull();
  });

  it('captions C keys with their octave and nothing else', () => {
    expect([cKeyCaption(60), cKeyCaption(21 + 3), cKeyCaption(108), cKeyCaption(61)]).toEqual(['C4', 'C1', 'C8', null]);
  });

  it('starts the one tab stop on middle C, or the nearest end of a range without it', () => {
    expect([
      homeKey({ start: 21, end: 108 }),
      homeKey({ start: 72, end: 84 }),
      homeKey({ start: 36, end: 48 })
    ]).toEqual([60, 72, 48]);
  });

  it('decorative keys are plain, unnamed elements', () => {
    expect(keyElementMode(true)).toEqual({ element: 'div', interactive: false, named: false });
    expect(keyElementMode(false)).toEqual({ element: 'button', interactive: true, named: true });
  });
});

describe('roll layout', () => {
  const notes = [note(60, 1, 0.5), note(10, 0, 1), note(62, 4, 1), note(61, 2, 0.25)];

  it('skips pitches outside the range and places bars so they land at their onset', () => {
    const bars = layoutRollBars({ notes, startNote: 21, endNote: 108, lookAheadSeconds: 4 });
    expect(bars.map((b) => b.midi)).toEqual([60, 62, 61]);
    for (const bar of bars) {
      // The lower edge, moved by the layer at the onset, is the bottom of the roll.
      const bottom = bar.topPercent + bar.heightPercent + rollOffsetPercent(bar.onset, 4);
      expect(bottom).toBeCloseTo(100, 9);
    }
    // A note 4 s ahead with a look-ahead of 4 s has its lower edge at the top edge.
    const ahead = bars.find((b) => b.midi === 62)!;
    expect(ahead.topPercent + ahead.heightPercent + rollOffsetPercent(0, 4)).toBeCloseTo(0, 9);
    expect(bars.map((b) => b.key)).toEqual(['60:1:0.5:0', '62:4:1:2', '61:2:0.25:3']);
  });

  it('a look-ahead that is not above zero means four seconds', () => {
    const a = layoutRollBars({ notes, startNote: 21, endNote: 108, lookAheadSeconds: 0 });
    const b = layoutRollBars({ notes, startNote: 21, endNote: 108, lookAheadSeconds: -2 });
    const c = layoutRollBars({ notes, startNote: 21, endNote: 108 });
    expect(a).toEqual(c);
    expect(b).toEqual(c);
    expect(rollOffsetPercent(2, 0)).toBe(50);
  });

  it.each([
    ['right', ['right', 'left', 'right', 'left'], [false, true]],
    ['both', ['right', 'left', 'right', 'left'], [false, false]],
    ['left', null, [false, false]]
  ] as const)('hand mode %s dims only the other hand', (handMode, hands, expected) => {
    const two = [note(60, 0, 1), note(48, 0, 1)];
    const bars = layoutRollBars({ notes: two, noteHands: hands, handMode, startNote: 21, endNote: 108 });
    expect(bars.map((b) => b.inactive)).toEqual(expected);
    expect(bars.map((b) => b.hand)).toEqual(hands ? ['right', 'left'] : [null, null]);
  });
});

/** The bars the page keeps in the given stretch's window, as indexes in note order. */
const keptIndexes = (buckets: ReturnType<typeof bucketRollBars>, index: number) =>
  stretchesInWindow(buckets, index).flatMap((group) => group.bars.map((b) => b.index));

describe('bars kept in the page', () => {
  it('holds every bar that can show at any time of the stretch, and not the far ones', () => {
    const notes = Array.from({ length: 400 }, (_, i) => note(21 + (i % 88), i * 0.25, i % 50 === 0 ? 12 : 0.3));
    const L = 4;
    const bars = layoutRollBars({ notes, startNote: 21, endNote: 108, lookAheadSeconds: L });
    const buckets = bucketRollBars(bars, L);
    for (let t = -1; t < 110; t += 0.37) {
      const kept = new Set(keptIndexes(buckets, rollWindowIndex(t, L)));
      // On screen: the bar's time span meets [t, t + L].
      const visible = bars.filter((b) => b.onset <= t + L && b.onset + b.duration >= t).map((b) => b.index);
      for (const i of visible) expect(kept.has(i), `bar ${i} at t=${t.toFixed(2)}`).toBe(true);
      expect(kept.size).toBeLessThan(90);
    }
    const sample = keptIndexes(buckets, 5);
    expect(sample).toEqual([...sample].sort((a, b) => a - b));
  });
});

describe('moving the bars kept in the page', () => {
  const L = 4;
  // 100 notes a second, every 97th held for 9 s so that some bars span several stretches.
  const notes = Array.from({ length: 4000 }, (_, i) => note(21 + ((i * 7) % 88), i * 0.01, i % 97 === 0 ? 9 : 0.2));
  const bars = layoutRollBars({ notes, startNote: 21, endNote: 108, lookAheadSeconds: L });
  const buckets = bucketRollBars(bars, L);
  const indexes = (groups: readonly RollStretch[]) => groups.flatMap((g) => g.bars.map((b) => b.index));
  // Every bar whose time span meets the stretches index - 1 to index + 2, worked out from the bars alone.
  const windowIndexes = (index: number) =>
    bars
      .filter((b) => Math.floor(b.onset / L) <= index + 2 && Math.floor((b.onset + b.duration) / L) >= index - 1)
      .map((b) => b.index)
      .sort((a, b) => a - b);
  const missingAt = (shown: readonly RollStretch[], t: number) => {
    const kept = new Set(indexes(shown));
    return bars.filter((b) => b.onset <= t + L && b.onset + b.duration >= t && !kept.has(b.index)).map((b) => b.index);
  };
  const count = (groups: readonly RollStretch[]) => groups.reduce((n, g) => n + g.bars.length, 0);

  it('groups the window by the stretch each bar starts in, each bar once, in time order', () => {
    for (const index of [0, 3, 9]) {
      const groups = stretchesInWindow(buckets, index);
      expect(groups.map((g) => g.key)).toEqual(['held', ...[-1, 0, 1, 2].map((d) => String(index + d))]);
      expect(indexes(groups)).toEqual(windowIndexes(index));
      const held = groups[0].bars.map((b: RollBar) => b.onset < (index - 1) * L);
      expect(held.every(Boolean)).toBe(true);
      if (index > 2) expect(held.length).toBeGreaterThan(0);
    }
  });

  it('in play, builds nothing at a change of stretch and fills the far one a slice per frame, never lacking a bar on screen', () => {
    let index = 0;
    let shown: readonly RollStretch[] = stretchesInWindow(buckets, 0);
    let target: readonly RollStretch[] = shown;
    let steppedAt = Infinity;
    let steps = 0;
    for (let frame = 0; frame < 60 * 30; frame++) {
      const t = frame / 60;
      const next = rollWindowIndex(t, L);
      if (next !== index) {
        const move = moveRollWindow(buckets, shown, index, next);
        expect(steppedAt, 'the last change caught up').toBe(Infinity);
        // Only the held few are new at once; the far stretch starts empty.
        const fresh = move.now.filter((g) => !shown.includes(g) && g.key !== 'held');
        expect(fresh.map((g) => [g.key, g.bars.length])).toEqual([[String(next + 2), 0]]);
        expect(move.now[0].bars.length).toBeLessThan(40); // of the 400 a stretch starts
        expect(indexes(move.target)).toEqual(windowIndexes(next));
        [shown, index, target, steppedAt, steps] = [move.now, next, move.target, frame, steps + 1];
      } else {
        const after = stepRollStretches(shown, target, 100);
        expect(count(after) - count(shown)).toBeLessThanOrEqual(100);
        expect(after.filter((g) => !shown.includes(g)).length).toBeLessThanOrEqual(1);
        if (after === shown && frame > steppedAt) {
          expect(indexes(shown)).toEqual(windowIndexes(index));
          // About 400 bars come per change here: 4 slices, far within the 240 frames of a stretch.
          expect(frame - steppedAt).toBeLessThanOrEqual(6);
          steppedAt = Infinity;
        }
        shown = after;
      }
      expect(missingAt(shown, t), `t=${t.toFixed(2)}`).toEqual([]);
      expect(indexes(shown)).toEqual(indexes(shown).toSorted((a, b) => a - b));
    }
    expect(steps).toBe(7);
  });

  it('a second step before the first caught up puts what can be on screen in at once', () => {
    const first = moveRollWindow(buckets, stretchesInWindow(buckets, 2), 2, 3);
    const second = moveRollWindow(buckets, first.now, 3, 4);
    for (const t of [4 * L, 5 * L - 0.01]) expect(missingAt(second.now, t)).toEqual([]);
    expect(indexes(second.target)).toEqual(windowIndexes(4));
  });

  it.each([
    ['going back one stretch', 3, 2],
    ['a seek back', 7, 1],
    ['a jump of two stretches', 2, 4],
    ['a seek forward', 0, 6]
  ])('%s shows the whole new window at once', (_, from, to) => {
    const move = moveRollWindow(buckets, stretchesInWindow(buckets, from), from, to);
    expect(indexes(move.now)).toEqual(windowIndexes(to));
    expect(stepRollStretches(move.now, move.target)).toBe(move.now);
  });
});
