import { describe, expect, it } from 'vitest';
import {
  buildSegmentEvents,
  mergeSegment,
  refineBoundary,
  resolveOverlapping,
  transkunNotesToSamples,
  transkunPedalEvents,
  transkunProgressFraction,
  transkunToAmtTranscription,
  velocityFromLogits,
  type TranskunNote
} from './events';
import { transkunGeometry, TRANSKUN_DEFAULT_PARAMS } from './params';

const note = (pitch: number, start: number, end: number, more: Partial<TranskunNote> = {}): TranskunNote => ({
  pitch,
  start,
  end,
  hasOnset: true,
  hasOffset: true,
  velocity: 64,
  ...more
});

describe('boundary and velocity read-outs', () => {
  it.each([
    [0, 0],
    [1e-4, 1e-4 / 4 / 0.99 / 3], // near one half: the series branch, about d / 3
    [20, 0.5 / 0.99 - 1 / 20 / 0.99],
    [-20, -0.5 / 0.99 + 1 / 20 / 0.99],
    [60, 0.5] // clamped
  ])('refineBoundary(%s) is about %s frames', (logit, want) => {
    expect(refineBoundary(logit)).toBeCloseTo(want, 6);
  });

  it('refineBoundary is continuous where the two forms meet and stays within half a frame', () => {
    const logitAt = (p: number) => Math.log(p / (1 - p));
    for (const p of [0.5009, 0.5011, 0.502, 0.49]) {
      const d = p - 0.5;
      expect(refineBoundary(logitAt(p))).toBeCloseTo(((1 / 3 + (16 / 45) * d * d) * d) / 0.99, 7);
    }
    for (let l = -12; l <= 12; l += 0.37) {
      const x = refineBoundary(l);
      expect(Math.abs(x)).toBeLessThanOrEqual(0.5);
      expect(Math.sign(x)).toBe(Math.sign(l));
    }
  });

  it('takes the first of equal maxima and never answers velocity 0', () => {
    const rows = new Float32Array(3 * 128);
    rows[10] = 5;
    rows[20] = 5;
    rows[128] = 9; // row 1: maximum at index 0
    rows[256 + 127] = 1;
    expect([0, 1, 2].map((r) => velocityFromLogits(rows, r))).toEqual([10, 1, 127]);
  });
});

describe('mergeSegment', () => {
  it('replaces, extends, appends or drops by onset and overlap', () => {
    const lists = new Map<number, TranskunNote[]>();
    mergeSegment(lists, [note(60, 1, 3, { hasOffset: false }), note(64, 0, 1), note(-64, 0, 2)]);
    mergeSegment(lists, [
      note(60, 2, 4, { hasOnset: false, hasOffset: true }), // extends the open note
      note(64, 0.5, 1.5, { velocity: 99 }), // replaces: it has an onset
      note(-64, 3, 4, { hasOnset: false }), // no onset, no overlap: dropped
      note(67, 5, 6, { hasOnset: false }) // no onset, nothing to extend: dropped
    ]);
    expect([...lists.keys()]).toEqual([60, 64, -64, 67]);
    expect(lists.get(60)).toEqual([note(60, 1, 4, { hasOffset: true })]);
    expect(lists.get(64)).toEqual([note(64, 0.5, 1.5, { velocity: 99 })]);
    expect(lists.get(-64)).toEqual([note(-64, 0, 2)]);
    expect(lists.get(67)).toEqual([]);
  });
});

describe('resolveOverlapping and the result tables', () => {
  it('cuts a note where the next of its pitch starts and drops notes cut to nothing', () => {
    const out = resolveOverlapping([note(60, 1, 3), note(62, 0, 9), note(60, 0, 2), note(60, 1, 1.5)]);
    expect(out.map((e) => [e.pitch, e.start, e.end])).toEqual([
      [60, 0, 1],
      [62, 0, 9],
      [60, 1, 3]
    ]);
  });

  it('keeps only piano pitches as notes, in onset then pitch order, at least one sample long', () => {
    const events = [
      note(109, 0, 1),
      note(20, 0, 1),
      note(-64, 0, 1),
      note(108, 1, 1.00001),
      note(21, 1, 2),
      note(64, 0.5, 1)
    ];
    expect(transkunNotesToSamples(events, 100)).toEqual([
      { pitch: 64, onset: 50, duration: 50, velocity: 64 },
      { pitch: 21, onset: 100, duration: 100, velocity: 64 },
      { pitch: 108, onset: 100, duration: 1, velocity: 64 }
    ]);
  });

  it('turns the two pedal symbols into controller on/off events, down before up on a shared sample', () => {
    const events = [note(-67, 1, 2), note(-64, 0, 1), note(-64, 2, 3), note(60, 0, 1)];
    expect(transkunPedalEvents(events, 10).map((p) => `${p.controller}${p.kind}@${p.sample}`)).toEqual([
      '64on@0',
      '67on@10',
      '64off@10',
      '64on@20',
      '67off@20',
      '64off@30'
    ]);
  });

  it('writes the transcription record, with controls only when there are pedal events', () => {
    const fs = 100;
    const notes = [
      { pitch: 60, onset: 50, duration: 25, velocity: 127 },
      { pitch: 62, onset: 0, duration: 1, velocity: 1 }
    ];
    expect(transkunToAmtTranscription(notes, [], fs)).toEqual({
      notes: [
        { pitchMidi: 60, startTimeSeconds: 0.5, durationSeconds: 0.25, amplitude: 1 },
        { pitchMidi: 62, startTimeSeconds: 0, durationSeconds: 0.01, amplitude: 0.05 }
      ]
    });
    const withPedal = transkunToAmtTranscription([], [{ controller: 64, kind: 'on', sample: 10 }], fs);
    expect(withPedal.controls).toEqual([{ controller: 64, value: 1, timeSeconds: 0.1 }]);
  });

  it.each([
    [{ segmentsDone: 0, segmentsTotal: 0, stage: 'merge' as const }, 0],
    [{ segmentsDone: 1, segmentsTotal: 4, stage: 'viterbi' as const }, 1.45 / 4],
    [{ segmentsDone: 4, segmentsTotal: 4, stage: 'merge' as const }, 1]
  ])('progress %o is %s', (p, want) => {
    expect(transkunProgressFraction(p)).toBeCloseTo(want, 12);
  });
});

describe('buildSegmentEvents', () => {
  const g = transkunGeometry(TRANSKUN_DEFAULT_PARAMS);
  const T = 700;
  const symbols = Int32Array.from([60, -64]);

  it('feeds the heads begin, end and product context rows and reads their answers back', async () => {
    const ctx = new Float32Array(2 * T * 256);
    for (let k = 0; k < 2; k++)
      for (let t = 0; t < T; t++) ctx.fill(k * 1000 + t, (k * T + t) * 256, (k * T + t + 1) * 256);
    const seen: number[][] = [];
    const startFrames = Int32Array.from([344, 344]);
    const events = await buildSegmentEvents(
      [
        [
          { begin: 0, end: 10 },
          { begin: 10, end: 690 }
        ],
        [{ begin: 5, end: 400 }]
      ],
      ctx,
      T,
      2,
      startFrames,
      symbols,
      g,
      async (attr, n) => {
        for (let r = 0; r < n; r++) seen.push([attr[r * 768], attr[r * 768 + 256], attr[r * 768 + 767]]);
        const velLogits = new Float32Array(n * 128);
        velLogits[40] = 1;
        velLogits[128 + 90] = 1;
        velLogits[256 + 70] = 1;
        // Row 1 (60, 10..690): no offset flag, so it stays open at the segment's end.
        const ofRaw = Float32Array.from([0, 20, -1, 1, 0, 0, -1, -1, 20, -20, 1, 1]);
        return { velLogits, ofRaw };
      }
    );
    expect(seen).toEqual([
      [0, 10, 0],
      [10, 690, 6900],
      [1005, 1400, 1005 * 1400]
    ]);
    const dt = g.frameSeconds;
    const s = refineBoundary(20);
    const near = (v: number) => expect.closeTo(v, 9);
    expect(events).toEqual([
      { pitch: 60, start: 2, end: near((10 + s) * dt + 2), hasOnset: false, hasOffset: true, velocity: 40 },
      {
        pitch: -64,
        start: near((5 + s) * dt + 2),
        end: near((400 - s) * dt + 2),
        hasOnset: true,
        hasOffset: true,
        velocity: 70
      },
      // Starts no earlier than the previous note of its symbol ended.
      {
        pitch: 60,
        start: near((10 + s) * dt + 2),
        end: near(690 * dt + 2),
        hasOnset: true,
        hasOffset: false,
        velocity: 90
      }
    ]);
    // Next segment: 60's last closed note ended on frame 10; -64's on 400.
    expect(Array.from(startFrames)).toEqual([0, 400 - 345]);
  });

  it('does not run the heads when there are no intervals', async () => {
    let runs = 0;
    const startFrames = Int32Array.from([344, 344]);
    const events = await buildSegmentEvents([[], []], new Float32Array(0), T, 0, startFrames, symbols, g, async () => {
      runs++;
      return { velLogits: [], ofRaw: [] };
    });
    expect([events, runs, Array.from(startFrames)]).toEqual([[], 0, [0, 0]]);
  });
});
