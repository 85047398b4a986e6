import { describe, expect, it } from 'vitest';
import { outputToNotesPoly } from '@spotify/basic-pitch/esm/toMidi.js';
import { basicPitchNoteEvents } from './basic-pitch-note-events';

const BINS = 88;

/** Small deterministic generator (mulberry32). */
function random(seed: number): () => number {
  let a = seed;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * Network-like rows: background energy, notes that rise, hold and decay, an onset peak at each
 * note start; `step` rounds every value to a grid so that equal values (ties) are common.
 */
function outputs(seed: number, n: number, notes: number, step = 0): { frames: number[][]; onsets: number[][] } {
  const next = random(seed);
  const value = (v: number) => Math.fround(step ? Math.round(v / step) * step : v);
  const frames = Array.from({ length: n }, () => Array.from({ length: BINS }, () => next() * 0.3));
  const onsets = Array.from({ length: n }, () => Array.from({ length: BINS }, () => next() * 0.2));
  for (let i = 0; i < notes; i++) {
    const start = Math.floor(next() * n);
    const length = 3 + Math.floor(next() * 40);
    const bin = Math.floor(next() * BINS);
    const level = 0.4 + next() * 0.6;
    for (let r = start; r < Math.min(n, start + length); r++) {
      frames[r][bin] = Math.max(frames[r][bin], level * (1 - (r - start) / (length * 1.5)));
      if (bin + 12 < BINS) frames[r][bin + 12] = Math.max(frames[r][bin + 12], level * 0.4);
    }
    onsets[start][bin] = Math.max(onsets[start][bin], level);
  }
  return { frames: frames.map((r) => r.map(value)), onsets: onsets.map((r) => r.map(value)) };
}

const copy = (rows: number[][]) => rows.map((r) => r.slice());

describe('note events from Basic Pitch outputs', () => {
  const strongestTiedInFirstFrame = () => {
    const { frames, onsets } = outputs(7, 40, 0);
    // Frame 0 holds the strongest energy at bins 0 and 40, each followed by a held note: the
    // search keeps bin 0, so its note comes first; an equal maximum later loses to frame 0.
    for (let r = 0; r < 12; r++) {
      frames[r][0] = r ? 0.8 : 0.9;
      frames[r][40] = r ? 0.6 : 0.9;
    }
    frames[20][10] = 0.9;
    return { frames, onsets };
  };
  const silence = (n: number) => ({
    frames: Array.from({ length: n }, () => new Array(BINS).fill(0)),
    onsets: Array.from({ length: n }, () => new Array(BINS).fill(0))
  });

  it.each([
    ['a busy minute-like stretch', () => outputs(1, 400, 80), [0.25, 0.25, 5]],
    ['values on a coarse grid (many ties)', () => outputs(2, 300, 60, 0.125), [0.25, 0.25, 5]],
    ['other thresholds and note length', () => outputs(3, 400, 80), [0.5, 0.3, 11]],
    ['strongest energy tied in the first frame', strongestTiedInFirstFrame, [0.25, 0.25, 5]],
    ['digital silence', () => silence(50), [0.25, 0.25, 5]],
    ['one frame', () => outputs(4, 1, 3), [0.25, 0.25, 0]],
    ['two frames', () => outputs(5, 2, 3), [0.25, 0.25, 0]],
    ['three frames, no minimum length', () => outputs(6, 3, 5, 0.25), [0.1, 0.1, 0]]
  ] as const)('match the package on %s', (_name, make, [onsetThresh, frameThresh, minLength]) => {
    const { frames, onsets } = make();
    const expected = outputToNotesPoly(copy(frames), copy(onsets), onsetThresh, frameThresh, minLength);
    const before = JSON.stringify([frames, onsets]);
    expect(basicPitchNoteEvents(frames, onsets, onsetThresh, frameThresh, minLength)).toEqual(expected);
    expect(JSON.stringify([frames, onsets]), 'inputs are left as they were').toBe(before);
  });

  it('finds both the onset notes and the melodia notes of a busy stretch', () => {
    const { frames, onsets } = outputs(1, 400, 80);
    const events = basicPitchNoteEvents(frames, onsets, 0.25, 0.25, 5);
    const fromOnsets = outputToNotesPoly(copy(frames), copy(onsets), 0.25, 0.25, 5, true, null, null, false);
    // The fixture exercises both passes, so the comparison above covers the melodia pass too.
    expect(fromOnsets.length).toBeGreaterThan(20);
    expect(events.length).toBeGreaterThan(fromOnsets.length);
  });
});
