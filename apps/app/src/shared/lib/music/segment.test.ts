import { describe, expect, it } from 'vitest';
import type { Piece, PieceNote, TempoPoint, TimeSignaturePoint } from './piece';
import {
  barStarts,
  barsPerPhrase,
  gapBoundaries,
  groupStages,
  isMetricSpan,
  median,
  mergeShortPhrases,
  quartersPerBar,
  tempoBpmAt,
  timeSignatureAt,
  pickSplitOnset,
  segmentPiece,
  silenceAround,
  silenceWithinSpan,
  snapToOnset,
  spanIntervals,
  splitPhrase,
  type Segmentation,
  type TimeSpan
} from './segment';

function makePiece(
  notes: Partial<PieceNote>[],
  options: { bpm?: number; tempos?: TempoPoint[]; timeSignatures?: TimeSignaturePoint[] } = {}
): Piece {
  const full = notes
    .map((n) => ({ pitch: 60, onset: 0, duration: 0.4, velocity: 90, channel: 0, ...n }))
    .sort((a, b) => a.onset - b.onset || a.pitch - b.pitch);
  const bpm = options.bpm ?? 120;
  return {
    name: 'test',
    duration: full.reduce((m, n) => Math.max(m, n.onset + n.duration), 0),
    tempoBpm: bpm,
    notes: full,
    ppq: 480,
    tempos: options.tempos ?? [{ time: 0, bpm }],
    timeSignatures: options.timeSignatures ?? []
  };
}

/** Notes every `step` seconds from `from` while the onset is at most `to`. */
function run(from: number, to: number, step: number, duration: number): Partial<PieceNote>[] {
  const out: Partial<PieceNote>[] = [];
  for (let i = 0; from + i * step <= to + 1e-9; i++)
    out.push({ onset: from + i * step, duration, pitch: 60 + (i % 12) });
  return out;
}

const fourFour: TimeSignaturePoint[] = [{ time: 0, numerator: 4, denominator: 4 }];
const spans = (seg: Segmentation) => seg.phrases.map((p) => [p.start, p.end]);
const close = (actual: number[][], expected: number[][]) => {
  expect(actual.length).toBe(expected.length);
  actual.forEach((pair, i) => pair.forEach((v, k) => expect(v).toBeCloseTo(expected[i][k], 6)));
};

describe('segmentPiece', () => {
  it('gives nothing for a piece without a span', () => {
    const empty = { phrases: [], stages: [], method: 'gap' };
    expect(segmentPiece(makePiece([]))).toEqual(empty);
    expect(
      segmentPiece(
        makePiece([
          { onset: 1, duration: 0 },
          { onset: 1, duration: 0, pitch: 64 }
        ])
      )
    ).toEqual(empty);
  });

  it('keeps the short demo scale as one phrase in one stage', () => {
    const seg = segmentPiece(makePiece(run(0, 2, 0.5, 0.4)));
    expect(seg).toEqual({
      phrases: [{ id: 'phrase-0', start: 0, end: 2.4, stageId: 'stage-0', index: 0 }],
      stages: [{ id: 'stage-0', start: 0, end: 2.4, phraseIds: ['phrase-0'], index: 0 }],
      method: 'gap'
    });
  });

  it('cuts quarter notes in 4/4 at 120 BPM every four bars', () => {
    const seg = segmentPiece(makePiece(run(0, 31.5, 0.5, 0.4), { timeSignatures: fourFour }));
    expect(seg.method).toBe('meter');
    close(spans(seg), [
      [0, 8],
      [8, 16],
      [16, 24],
      [24, 31.9]
    ]);
    expect(seg.stages).toHaveLength(1);
    expect(seg.stages[0].phraseIds).toEqual(['phrase-0', 'phrase-1', 'phrase-2', 'phrase-3']);
  });

  it('cuts every two bars when four would be too long, and ignores the metre for eighth notes', () => {
    const quarters = makePiece(run(0, 31, 1, 0.9), { bpm: 60, timeSignatures: fourFour });
    const seg = segmentPiece(quarters);
    expect(seg.method).toBe('meter');
    close(spans(seg), [
      [0, 8],
      [8, 16],
      [16, 24],
      [24, 31.9]
    ]);

    const eighths = makePiece(run(0, 31.5, 0.5, 0.4), { bpm: 60, timeSignatures: fourFour });
    expect(isMetricSpan(eighths, { start: 0, end: 31.9 })).toBe(false);
    expect(segmentPiece(eighths).method).toBe('gap');
  });

  it('keeps a long silence inside a bar group as an extra boundary', () => {
    const notes = [...run(0, 11.5, 0.5, 0.4), ...run(15, 31.5, 0.5, 0.4)];
    const seg = segmentPiece(makePiece(notes, { timeSignatures: fourFour }));
    expect(seg.method).toBe('hybrid');
    close(spans(seg), [
      [0, 8],
      [8, 16],
      [16, 24],
      [24, 31.9]
    ]);
  });

  it('cuts at the first onset after a silence without a metre', () => {
    const seg = segmentPiece(makePiece([...run(0, 4, 0.5, 0.4), ...run(6.4, 10.4, 0.5, 0.4)]));
    expect(seg.method).toBe('gap');
    close(spans(seg), [
      [0, 6.4],
      [6.4, 10.8]
    ]);
  });

  it('splits 30 s of unbroken notes near the middle into pieces of at most 12 s, on onsets', () => {
    const notes = run(0, 29.5, 0.5, 0.5);
    const seg = segmentPiece(makePiece(notes));
    const onsets = new Set(notes.map((n) => n.onset));
    close(spans(seg), [
      [0, 7.5],
      [7.5, 15],
      [15, 22.5],
      [22.5, 30]
    ]);
    for (const p of seg.phrases.slice(1)) expect(onsets.has(p.start)).toBe(true);
  });

  it('lets a last phrase shorter than the minimum join the one before', () => {
    const seg = segmentPiece(
      makePiece([...run(0, 4, 0.5, 0.4), ...run(6.4, 10.4, 0.5, 0.4), { onset: 12, duration: 1 }])
    );
    close(spans(seg), [
      [0, 6.4],
      [6.4, 13]
    ]);
  });

  it('works on notes handed over out of order', () => {
    const piece = makePiece(run(0, 31.5, 0.5, 0.4), { timeSignatures: fourFour });
    const shuffled = { ...piece, notes: [...piece.notes].reverse() };
    expect(segmentPiece(shuffled)).toEqual(segmentPiece(piece));
  });
});

describe('segmentation helpers', () => {
  it('groups phrases into stages of at most four and at most 35 s', () => {
    const nine = Array.from({ length: 9 }, (_, i) => ({ start: i * 4, end: i * 4 + 4 }));
    expect(groupStages(nine, 'gap').stages.map((s) => s.phraseIds.length)).toEqual([4, 4, 1]);
    const long = Array.from({ length: 5 }, (_, i) => ({ start: i * 12, end: i * 12 + 12 }));
    const seg = groupStages(long, 'meter');
    expect(seg.stages.map((s) => s.phraseIds)).toEqual([
      ['phrase-0', 'phrase-1'],
      ['phrase-2', 'phrase-3'],
      ['phrase-4']
    ]);
    expect(seg.phrases[3]).toEqual({ id: 'phrase-3', start: 36, end: 48, stageId: 'stage-1', index: 3 });
    expect(seg.stages[1]).toMatchObject({ start: 24, end: 48, index: 1 });
  });

  it('merges short phrases into their neighbours', () => {
    const cases: [TimeSpan[], TimeSpan[]][] = [
      [
        [
          { start: 0, end: 5 },
          { start: 5, end: 10 },
          { start: 10, end: 11 }
        ],
        [
          { start: 0, end: 5 },
          { start: 5, end: 11 }
        ]
      ],
      [
        [
          { start: 0, end: 1 },
          { start: 1, end: 5 },
          { start: 5, end: 10 }
        ],
        [
          { start: 0, end: 5 },
          { start: 5, end: 10 }
        ]
      ],
      [[{ start: 0, end: 1 }], [{ start: 0, end: 1 }]],
      [[], []]
    ];
    for (const [input, expected] of cases) expect(mergeShortPhrases(input, 3)).toEqual(expected);
  });

  it('snaps to the nearest onset within the tolerance and never leaves the span', () => {
    const span = { start: 1, end: 9 };
    const onsets = [1, 2, 3, 9];
    const cases: [number, number, number][] = [
      [2.2, 0.25, 2],
      [2.5, 0.5, 2], // half-way between two onsets: the earlier one
      [2.5, 0.25, 2.5],
      [0.2, 0.25, 1],
      [12, 5, 9],
      [-4, 0.1, 1]
    ];
    for (const [t, tolerance, expected] of cases) expect(snapToOnset(t, onsets, tolerance, span)).toBe(expected);
    expect(snapToOnset(5, [], 1, span)).toBe(5);
    expect(snapToOnset(50, [], 1, span)).toBe(9);
  });

  it('finds silences on the 75 ms grid at the point where sound resumes', () => {
    const notes = makePiece([
      { onset: 0, duration: 1 },
      { onset: 1.2, duration: 0.5 },
      { onset: 3, duration: 1 }
    ]).notes;
    // 1.0 -> 1.2 is too short; 1.7 -> 3.0 is long enough.
    const found = gapBoundaries(notes, { start: 0, end: 4 }, 0.5);
    expect(found).toHaveLength(1);
    expect(found[0]).toBeCloseTo(40 * 0.075, 9);
    // A larger median interval raises the shortest silence above 1.3 s.
    expect(gapBoundaries(notes, { start: 0, end: 4 }, 2)).toEqual([]);
  });

  it('measures silences around a time', () => {
    const notes = makePiece([
      { onset: 0, duration: 1 },
      { onset: 0.5, duration: 3 }, // sounds across 2
      { onset: 4, duration: 1 }
    ]).notes;
    expect(silenceAround(notes, 4)).toBeCloseTo(0.5, 9);
    expect(silenceAround(notes, 6)).toBe(0);
    expect(silenceWithinSpan(notes, 2, { start: 0, end: 5 })).toBeCloseTo(3, 9);
    expect(silenceWithinSpan(notes, 4.5, { start: 0, end: 5 })).toBeCloseTo(1.5, 9);
  });

  it('prefers a split onset that follows a silence', () => {
    const notes = makePiece([
      { onset: 10, duration: 2 },
      { onset: 14, duration: 0.5 },
      { onset: 14.5, duration: 0.5 },
      { onset: 15, duration: 0.5 }
    ]).notes;
    expect(pickSplitOnset([14, 15], 14.9, notes)).toBe(14);
    expect(pickSplitOnset([14.5, 15], 14.9, notes)).toBe(15);
  });

  it('splits where pickSplitOnset points, on irregular music', () => {
    let seed = 7;
    const rand = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    for (let round = 0; round < 20; round++) {
      const notes: Partial<PieceNote>[] = [];
      let t = 0;
      while (t < 40) {
        notes.push({ onset: t, duration: rand() * 0.8 });
        t += 0.05 + rand() * (rand() < 0.1 ? 2 : 0.5);
      }
      const piece = makePiece(notes);
      const onsets = [...new Set(piece.notes.map((n) => n.onset))];
      const span = { start: 0, end: piece.duration };
      const ctx = { onsets, tolerance: 0.25, minimum: 3, maximum: 12, span, notes: piece.notes };
      const middle = span.end / 2;
      const candidates = onsets.filter((o) => o > 3 && o < span.end - 3);
      const expected = snapToOnset(pickSplitOnset(candidates, middle, piece.notes), onsets, 0.25, span);
      const pieces = splitPhrase(span, ctx);
      expect(
        pieces.some((p) => p.end === expected),
        `round ${round}`
      ).toBe(true);
      pieces.forEach((p, i) => {
        expect(p.end - p.start).toBeLessThanOrEqual(12 + 1e-6);
        if (i > 0) expect(p.start).toBe(pieces[i - 1].end);
      });
    }
  });

  it('keeps an interval whole when no onset can split it', () => {
    // A beat so long that the middle snaps back onto the only onset, at the start.
    const ctx = { onsets: [0], tolerance: 20, minimum: 3, maximum: 12, span: { start: 0, end: 30 }, notes: [] };
    expect(splitPhrase({ start: 0, end: 30 }, ctx)).toEqual([{ start: 0, end: 30 }]);
    // Without an onset near the middle it is cut at the middle itself.
    expect(splitPhrase({ start: 0, end: 30 }, { ...ctx, tolerance: 0.25 })).toEqual([
      { start: 0, end: 7.5 },
      { start: 7.5, end: 15 },
      { start: 15, end: 22.5 },
      { start: 22.5, end: 30 }
    ]);
  });

  it('drops boundaries at the span edges and duplicates when cutting', () => {
    expect(spanIntervals({ start: 0, end: 10 }, [0, 5, 5.00001, 10, 12, -1])).toEqual([
      { start: 0, end: 5 },
      { start: 5, end: 10 }
    ]);
  });

  it('reads tempo and metre at a time', () => {
    const tempos = [
      { time: 2, bpm: 90 },
      { time: 4, bpm: 0 }
    ];
    expect([0, 2, 3.9].map((t) => tempoBpmAt(t, tempos, 120))).toEqual([90, 90, 90]);
    expect(tempoBpmAt(5, tempos, 120)).toBe(120); // a non-positive tempo falls back
    expect(tempoBpmAt(5, [], 100)).toBe(100);
    const signatures = [
      { time: 1, numerator: 3, denominator: 4 },
      { time: 5, numerator: 6, denominator: 8 }
    ];
    expect(timeSignatureAt(0, signatures)).toBe(signatures[0]);
    expect(timeSignatureAt(5, signatures)).toBe(signatures[1]);
    expect(timeSignatureAt(0, [])).toBeNull();
    expect([quartersPerBar(signatures[1]), quartersPerBar({ time: 0, numerator: 3, denominator: 0 })]).toEqual([3, 3]);
    expect([median([]), median([3, 1, 2]), median([4, 1, 3, 2])]).toEqual([null, 2, 2.5]);
  });

  it('chooses two or four bars, whichever is nearer 7 s', () => {
    expect([1, 2, 2.3, 2.5, 3, 6].map(barsPerPhrase)).toEqual([4, 4, 4, 2, 2, 2]);
  });

  it('walks bar lines through tempo and metre changes', () => {
    const piece = makePiece([{ onset: 0, duration: 20 }], {
      tempos: [
        { time: 0, bpm: 120 },
        { time: 4, bpm: 60 }
      ],
      timeSignatures: [
        { time: 0, numerator: 4, denominator: 4 },
        { time: 8, numerator: 3, denominator: 4 }
      ]
    });
    expect(barStarts(piece, { start: 0, end: 20 })).toEqual([0, 2, 4, 8, 11, 14, 17]);
    expect(barStarts(piece, { start: 3, end: 12 })).toEqual([4, 8, 11]);
    expect(barStarts(makePiece([{ onset: 0 }]), { start: 0, end: 20 })).toEqual([]);
  });
});
