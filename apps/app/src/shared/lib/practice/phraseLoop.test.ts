import { describe, expect, it } from 'vitest';
import type { Piece } from '../music/piece';
import { PlaybackClock, type Timers } from './clock';
import {
  createPhraseLoopController,
  loopRegion,
  regionActivePitches,
  seekIntoRegion,
  wrapPhraseLoop
} from './phraseLoop';

/** Quarter notes in 4/4 at 120 BPM: one 8-second phrase per four bars. */
function quarters(seconds: number): Piece {
  const notes = [];
  for (let i = 0; i * 0.5 < seconds; i++) {
    notes.push({ pitch: 60 + (i % 5), onset: i * 0.5, duration: 0.4, velocity: 90, channel: 0 });
  }
  return {
    name: 'q',
    duration: notes[notes.length - 1].onset + 0.4,
    tempoBpm: 120,
    notes,
    ppq: 480,
    tempos: [{ time: 0, bpm: 120 }],
    timeSignatures: [{ time: 0, numerator: 4, denominator: 4 }]
  };
}

function setup(piece: Piece | null) {
  let now = 0;
  const timers: Timers = {
    now: () => now,
    requestAnimationFrame: () => 0,
    cancelAnimationFrame: () => {}
  };
  const clock = new PlaybackClock();
  if (piece) clock.duration = piece.duration;
  const calls: string[] = [];
  let current = piece;
  const loop = createPhraseLoopController({
    clock,
    timers,
    getPiece: () => current,
    syncFromClock: () => calls.push('syncFromClock'),
    syncExpectedAtPlayhead: () => calls.push('syncExpected'),
    notify: () => calls.push('notify')
  });
  loop.applySegmentation(piece);
  return {
    clock,
    loop,
    calls,
    setNow: (ms: number) => (now = ms),
    setPiece: (p: Piece | null) => (current = p)
  };
}

describe('phrase loop controller', () => {
  it('steps through phrases with wrap-around', () => {
    const { loop } = setup(quarters(24));
    expect(loop.segmentation?.phrases).toHaveLength(3);
    loop.selectNextPhrase();
    expect(loop.selectedPhraseId).toBe('phrase-0');
    loop.clearPhraseLoop();
    loop.selectPrevPhrase();
    expect(loop.selectedPhraseId).toBe('phrase-2');
    loop.selectNextPhrase();
    expect(loop.selectedPhraseId).toBe('phrase-0');
    loop.selectPrevPhrase();
    expect(loop.selectedPhraseId).toBe('phrase-2');
    expect([loop.loopStart, loop.loopEnd]).toEqual([16, 23.9]);
  });

  it('steps from a stage to the phrase after its first one', () => {
    const { loop } = setup(quarters(72));
    expect(loop.segmentation?.stages.map((s) => s.phraseIds.length)).toEqual([4, 4, 1]);
    loop.selectStage('stage-1');
    expect([loop.selectedStageId, loop.selectedPhraseId, loop.loopStart, loop.loopEnd]).toEqual([
      'stage-1',
      null,
      32,
      64
    ]);
    loop.selectNextPhrase();
    expect([loop.selectedStageId, loop.selectedPhraseId]).toEqual([null, 'phrase-5']);
    loop.selectStage('stage-1');
    loop.selectPrevPhrase();
    expect(loop.selectedPhraseId).toBe('phrase-3');
  });

  it('moves the playhead to the loop start, playing or not, and tells the session', () => {
    const { loop, clock, calls, setNow } = setup(quarters(24));
    loop.selectPhrase('phrase-1');
    expect([clock.currentTime, clock.playing]).toEqual([8, false]);
    expect(calls).toEqual(['syncFromClock', 'syncExpected', 'notify']);

    clock.seek(0);
    clock.play(1000);
    setNow(4000);
    loop.selectPhrase('phrase-2');
    expect([clock.currentTime, clock.playing]).toEqual([16, true]);
    // No jump on the next frame: the time before the selection is not replayed.
    expect(clock.tick(4016)).toBeCloseTo(16.016, 9);
  });

  it('ignores unknown ids and selections without a piece', () => {
    const { loop, calls, setPiece } = setup(quarters(24));
    loop.selectPhrase('phrase-9');
    loop.selectStage('stage-7');
    expect(calls).toEqual([]);
    setPiece(null);
    loop.selectPhrase('phrase-0');
    expect(loop.selectedPhraseId).toBeNull();

    const empty = setup(null);
    empty.loop.selectNextPhrase();
    empty.loop.selectPrevPhrase();
    expect(empty.loop.segmentation).toBeNull();
    expect(empty.calls).toEqual([]);
  });

  it('keeps looping a last phrase that ends with the piece', () => {
    const { loop, clock, setNow } = setup(quarters(24));
    loop.selectPhrase('phrase-2');
    clock.play(0);
    const region = loopRegion(loop.loopStart, loop.loopEnd, clock.duration);
    for (let lap = 0; lap < 3; lap++) {
      const t = (lap + 1) * 100_000;
      setNow(t);
      clock.tick(t);
      expect(clock.playing).toBe(false); // stopped by itself at the end
      expect(wrapPhraseLoop(clock, region, t)).toBe(true);
      expect([clock.currentTime, clock.playing]).toEqual([16, true]);
    }
    expect(wrapPhraseLoop(clock, region, 400_000)).toBe(false);
  });

  it('clears the loop without moving the playhead, and a new piece clears everything', () => {
    const { loop, clock, calls } = setup(quarters(24));
    loop.selectPhrase('phrase-1');
    clock.play(0);
    clock.tick(2000);
    calls.length = 0;
    loop.clearPhraseLoop();
    expect([loop.loopStart, loop.loopEnd, loop.selectedPhraseId, loop.selectedStageId]).toEqual([
      null,
      null,
      null,
      null
    ]);
    expect(calls).toEqual(['notify']);
    expect(clock.currentTime).toBe(10);
    expect(clock.tick(1_000_000)).toBe(23.9);

    loop.selectStage('stage-0');
    calls.length = 0;
    loop.applySegmentation(quarters(40));
    expect([loop.loopStart, loop.selectedStageId]).toEqual([null, null]);
    expect(loop.segmentation?.phrases).toHaveLength(5);
    expect(calls).toEqual([]);
  });
});

describe('loop region helpers', () => {
  it('makes a region only from sound bounds', () => {
    const cases: [number | null, number | null, number, boolean][] = [
      [1, 2, 10, true],
      [0, 10, 10, true],
      [null, 2, 10, false],
      [1, null, 10, false],
      [NaN, 2, 10, false],
      [1, Infinity, Infinity, false],
      [2, 2, 10, false],
      [3, 2, 10, false],
      [-0.1, 2, 10, false],
      [1, 10.5, 10, false]
    ];
    for (const [start, end, duration, ok] of cases) {
      expect(loopRegion(start, end, duration), `${start}..${end}`).toEqual(ok ? { start, end } : null);
    }
  });

  it('seeks into the region only from outside it', () => {
    const clock = new PlaybackClock();
    clock.duration = 30;
    const region = { start: 8, end: 16 };
    const cases: [number, number][] = [
      [0, 8],
      [10, 10],
      [16, 8],
      [20, 8]
    ];
    for (const [from, expected] of cases) {
      clock.seek(from);
      seekIntoRegion(clock, region);
      expect(clock.currentTime).toBe(expected);
    }
    clock.seek(3);
    seekIntoRegion(clock, null);
    expect(clock.currentTime).toBe(3);
  });

  it('expects pitches only inside the half-open region', () => {
    const piece = quarters(24);
    const region = { start: 8, end: 16 };
    expect(regionActivePitches(piece, 8, 'both', null, region)).toEqual([piece.notes[16].pitch]);
    expect(regionActivePitches(piece, 16, 'both', null, region)).toEqual([]);
    expect(regionActivePitches(piece, 16, 'both', null, null)).toEqual([piece.notes[32].pitch]);
    expect(regionActivePitches(piece, 2, 'both', null, region)).toEqual([]);
    expect(regionActivePitches(null, 8, 'both', null, null)).toEqual([]);
    const rightOnly = { strategy: 'pitch' as const, hands: piece.notes.map(() => 'left' as const) };
    expect(regionActivePitches(piece, 8, 'right', rightOnly, region)).toEqual([]);
  });
});
