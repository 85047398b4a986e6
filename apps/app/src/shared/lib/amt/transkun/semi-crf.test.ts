import { describe, expect, it } from 'vitest';
import { decodeSemiCrf, type TranskunInterval } from './semi-crf';

const idx = (T: number, N: number, i: number, j: number, k: number) => (i * T + j) * N + k;

/** Total of a path: its intervals' scores plus the positive self scores of the frames it stops on. */
function pathScore(score: Float32Array, T: number, N: number, k: number, start: number, list: TranskunInterval[]) {
  let total = 0;
  let t = start;
  const visited = new Set<number>();
  for (const { begin, end } of list) {
    if (begin === end) continue;
    for (let f = t; f <= begin; f++) visited.add(f);
    total += score[idx(T, N, end, begin, k)];
    t = end;
  }
  for (let f = t; f < T; f++) visited.add(f);
  for (const f of visited) total += Math.max(score[idx(T, N, f, f, k)], 0);
  return total;
}

/** Best total over every way to walk from `t` to the last frame by single steps or intervals. */
function bruteBest(score: Float32Array, T: number, N: number, k: number, t: number): number {
  const self = Math.max(score[idx(T, N, t, t, k)], 0);
  if (t >= T - 1) return t === T - 1 ? self : 0;
  let best = bruteBest(score, T, N, k, t + 1);
  for (let e = t + 1; e < T; e++) best = Math.max(best, bruteBest(score, T, N, k, e) + score[idx(T, N, e, t, k)]);
  return best + self;
}

function randomScore(T: number, N: number, seed: number): Float32Array {
  let s = seed;
  const next = () => (s = (s * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  // Eighths keep every sum exact in float32, so totals compare exactly.
  return Float32Array.from({ length: T * T * N }, () => Math.round((next() * 4 - 2.2) * 8) / 8);
}

describe('decodeSemiCrf', () => {
  it('finds the best total of a brute-force search on small random inputs', () => {
    for (let seed = 1; seed <= 60; seed++) {
      const T = 1 + (seed % 7);
      const N = 1 + (seed % 3);
      const score = randomScore(T, N, seed);
      const starts = Array.from({ length: N }, (_, k) => (seed + k) % T);
      const useStarts = seed % 2 === 0;
      const lists = decodeSemiCrf(score, T, N, useStarts ? starts : null);
      expect(lists).toHaveLength(N);
      for (let k = 0; k < N; k++) {
        const start = useStarts ? starts[k] : 0;
        const list = lists[k];
        // Intervals run forward and never overlap (one may begin where the last ended).
        let at = start;
        for (const { begin, end } of list) {
          expect(begin).toBeGreaterThanOrEqual(at);
          expect(end).toBeGreaterThanOrEqual(begin);
          if (end > begin) at = end;
        }
        expect(pathScore(score, T, N, k, start, list)).toBe(bruteBest(score, T, N, k, start));
      }
    }
  });

  it('keeps "no interval" on a tie and takes the earliest end among equal intervals', () => {
    const T = 4;
    const score = new Float32Array(T * T);
    score[idx(T, 1, 2, 0, 0)] = 1; // 0..2
    score[idx(T, 1, 3, 0, 0)] = 1; // 0..3, as good
    score[idx(T, 1, 3, 2, 0)] = -0; // 2..3 adds nothing: not taken
    expect(decodeSemiCrf(score, T, 1, null)).toEqual([[{ begin: 0, end: 2 }]]);
  });

  it('lists one-frame intervals and lets an interval begin where the last one ended', () => {
    const T = 5;
    const score = new Float32Array(T * T).fill(-1);
    score[idx(T, 1, 2, 0, 0)] = 2;
    score[idx(T, 1, 4, 2, 0)] = 3;
    score[idx(T, 1, 2, 2, 0)] = 0.5;
    score[idx(T, 1, 4, 4, 0)] = 0.25;
    expect(decodeSemiCrf(score, T, 1, null)[0]).toEqual([
      { begin: 0, end: 2 },
      { begin: 2, end: 2 },
      { begin: 2, end: 4 },
      { begin: 4, end: 4 }
    ]);
    // A start frame past the interval skips it.
    expect(decodeSemiCrf(score, T, 1, [1])[0]).toEqual([
      { begin: 2, end: 2 },
      { begin: 2, end: 4 },
      { begin: 4, end: 4 }
    ]);
  });

  it('rejects a non-positive T and a score of the wrong size', () => {
    expect(() => decodeSemiCrf(new Float32Array(0), 0, 2, null)).toThrow('T must be positive, got 0.');
    expect(() => decodeSemiCrf(new Float32Array(17), 3, 2, null)).toThrow(
      'score has 17 elements, expected 18 for [3, 3, 2].'
    );
  });
});
