import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { parseMidiPiece, type Piece, type PieceNote } from './piece';
import { name, off, on, smf, track } from './fixtures/smf-builder';
import { assignHands, groupChords, noteInHandMode, soundingPitchesAt, type HandAssignment } from './hands';

function makePiece(notes: Partial<PieceNote>[]): Piece {
  const full = notes
    .map((n) => ({ pitch: 60, onset: 0, duration: 0.5, velocity: 90, channel: 0, ...n }))
    .sort((a, b) => a.onset - b.onset || a.pitch - b.pitch);
  return { name: 't', duration: 10, tempoBpm: 120, notes: full, ppq: 480, tempos: [], timeSignatures: [] };
}

/** Track events of [key, start tick, end tick] notes: each key let go before a key goes down at the same tick. */
function events(notes: [number, number, number][], channel = 0): number[][] {
  const timed = notes.flatMap(([key, start, end]) => [
    { t: end, up: true, key },
    { t: start, up: false, key }
  ]);
  timed.sort((a, b) => a.t - b.t || Number(b.up) - Number(a.up));
  let last = 0;
  return timed.map(({ t, up, key }) => {
    const delta = t - last;
    last = t;
    return up ? off(delta, key, channel) : on(delta, key, 100, channel);
  });
}

/** Hands keyed by pitch, for notes with distinct pitches. */
const byPitch = (piece: Piece, a: HandAssignment) =>
  Object.fromEntries(piece.notes.map((n, i) => [n.pitch, a.hands[i]]));

describe('assignHands', () => {
  it('gives nothing for an empty piece', () => {
    expect(assignHands(makePiece([]))).toEqual({ strategy: 'pitch', hands: [] });
  });

  it('splits by channel register when there are several, lower half left', () => {
    // [channel, pitch] per note; each case's hands by channel.
    const cases: [string, [number, number][], Record<number, string>][] = [
      [
        'treble on the first channel',
        [
          [0, 72],
          [0, 76],
          [1, 48],
          [1, 43]
        ],
        { 0: 'right', 1: 'left' }
      ],
      [
        'register and numbering agree',
        [
          [0, 48],
          [1, 72]
        ],
        { 0: 'left', 1: 'right' }
      ],
      [
        'three parts: only the lowest is left',
        [
          [0, 60],
          [1, 40],
          [2, 80]
        ],
        { 0: 'right', 1: 'left', 2: 'right' }
      ],
      [
        'four parts: the two lowest are left',
        [
          [3, 30],
          [9, 90],
          [1, 50],
          [0, 70]
        ],
        { 3: 'left', 1: 'left', 9: 'right', 0: 'right' }
      ],
      [
        'equal registers fall back to the channel number',
        [
          [5, 60],
          [2, 60]
        ],
        { 2: 'left', 5: 'right' }
      ],
      [
        'the mean of all notes decides, not the extremes',
        [
          [0, 30],
          [0, 90],
          [0, 90],
          [1, 65]
        ],
        { 1: 'left', 0: 'right' }
      ]
    ];
    for (const [label, notes, expected] of cases) {
      const piece = makePiece(notes.map(([channel, pitch], i) => ({ channel, pitch, onset: i })));
      const result = assignHands(piece);
      expect(result.strategy, label).toBe('channel');
      expect(Object.fromEntries(piece.notes.map((n, i) => [n.channel, result.hands[i]])), label).toEqual(expected);
    }
  });

  it('gives the treble of a two-track piano file to the right hand', () => {
    // The usual layout: first track and channel the melody, second the bass.
    const bytes = smf([
      track([name(0, 'Piano')]),
      track([on(0, 72, 90, 0), off(480, 72, 0), on(0, 76, 90, 0), off(480, 76, 0)]),
      track([on(0, 48, 90, 1), off(960, 48, 1)])
    ]);
    const piece = parseMidiPiece(bytes);
    const hands = assignHands(piece);
    expect(piece.notes.map((n, i) => [n.pitch, hands.hands[i]])).toEqual([
      [48, 'left'],
      [72, 'right'],
      [76, 'right']
    ]);
    expect(soundingPitchesAt(piece, 0.1, { handMode: 'right', assignment: hands })).toEqual([72]);
  });

  it('splits one channel by pitch and chord shape', () => {
    const cases: [string, Partial<PieceNote>[], Record<number, string>][] = [
      ['a wide chord splits at its largest gap', [{ pitch: 48 }, { pitch: 72 }], { 48: 'left', 72: 'right' }],
      [
        'a close chord goes to one hand by its mean',
        [
          { pitch: 60 },
          { pitch: 64 },
          { pitch: 67 },
          { pitch: 50, onset: 2 },
          { pitch: 55, onset: 3 },
          { pitch: 62, onset: 4 }
        ],
        { 60: 'right', 64: 'right', 67: 'right', 50: 'left', 55: 'left', 62: 'right' }
      ],
      [
        'the largest of several gaps decides',
        [{ pitch: 40 }, { pitch: 41 }, { pitch: 60 }, { pitch: 61 }],
        { 40: 'left', 41: 'left', 60: 'right', 61: 'right' }
      ],
      [
        'single notes against the upper median, over a held bass',
        [50, 60, 70, 80].map((pitch, i) => ({ pitch, onset: i, duration: i === 0 ? 4 : 0.5 })),
        { 50: 'left', 60: 'left', 70: 'right', 80: 'right' }
      ],
      [
        'notes 50 ms apart are one chord',
        [{ pitch: 62 }, { pitch: 63, onset: 0.05 }, { pitch: 20, onset: 3 }, { pitch: 90, onset: 5 }],
        { 62: 'left', 63: 'left', 20: 'left', 90: 'right' }
      ],
      [
        'notes 90 ms apart are two single notes',
        [{ pitch: 62 }, { pitch: 63, onset: 0.09 }, { pitch: 20, onset: 3 }, { pitch: 90, onset: 5 }],
        { 62: 'left', 63: 'right', 20: 'left', 90: 'right' }
      ]
    ];
    for (const [label, notes, expected] of cases) {
      const piece = makePiece(notes);
      const result = assignHands(piece);
      expect(result.strategy, label).toBe('pitch');
      expect(byPitch(piece, result), label).toEqual(expected);
    }
  });

  it('gives a one-line tune to the right hand and still splits two parts', () => {
    const demo = readFileSync(fileURLToPath(new URL('../../../../static/fixtures/simple.mid', import.meta.url)));
    const q = 480;
    // "Ah ! vous dirai-je, maman" as a keyboard player records it: legato quarters, one key let
    // go 40 ticks after the next is down, a grace note, half notes at the phrase ends.
    const melody: [number, number, number][] = [];
    let at = 0;
    const line = [60, 60, 67, 67, 69, 69, 67, 0, 65, 65, 64, 64, 62, 62, 60, 0, 67, 67, 65, 65, 64, 64, 62, 0];
    line.forEach((key, i) => {
      if (key === 0) return;
      const ticks = line[i + 1] === 0 ? 2 * q : q;
      melody.push([key, at, at + ticks + (i === 3 ? 40 : 0)]);
      at += ticks;
    });
    melody.push([64, at, at + 30], [62, at + 30, at + q], [60, at + q, at + 3 * q]);
    // A bass note under each melody note: two parts at once.
    const bass = melody.map(([, start, end], i): [number, number, number] => [48 - (i % 5), start, end]);
    const cases: [string, Uint8Array, string, (pitch: number) => string][] = [
      ['the demo scale', demo, 'melody', () => 'right'],
      ['a folk melody', smf([track(events(melody))]), 'melody', () => 'right'],
      [
        'melody and bass on one channel',
        smf([track(events([...melody, ...bass]))]),
        'pitch',
        (p) => (p < 60 ? 'left' : 'right')
      ],
      [
        'melody and bass on two channels',
        smf([track(events(melody)), track(events(bass, 1))]),
        'channel',
        (p) => (p < 60 ? 'left' : 'right')
      ]
    ];
    for (const [label, bytes, strategy, hand] of cases) {
      const piece = parseMidiPiece(bytes);
      const result = assignHands(piece);
      expect(result.strategy, label).toBe(strategy);
      expect(
        piece.notes.map((n, i) => [n.pitch, result.hands[i]]),
        label
      ).toEqual(piece.notes.map((n) => [n.pitch, hand(n.pitch)]));
    }
  });

  it('uses equal intervals lowest pair first', () => {
    // 48-55-62: both gaps are 7; the lower pair splits, so only 48 is left.
    const piece = makePiece([{ pitch: 48 }, { pitch: 55 }, { pitch: 62 }]);
    expect(byPitch(piece, assignHands(piece))).toEqual({ 48: 'left', 55: 'right', 62: 'right' });
  });

  it('groups chords from the first onset of each chord', () => {
    const piece = makePiece([
      { onset: 0 },
      { onset: 0.06, pitch: 61 },
      { onset: 0.1, pitch: 62 },
      { onset: 0.15, pitch: 63 }
    ]);
    expect(groupChords(piece.notes)).toEqual([
      [0, 1],
      [2, 3]
    ]);
  });
});

describe('hand modes and sounding pitches', () => {
  const piece = makePiece([
    { pitch: 48, onset: 0, duration: 1 },
    { pitch: 72, onset: 0, duration: 1 },
    { pitch: 72, onset: 0.5, duration: 1, channel: 0 },
    { pitch: 50, onset: 1, duration: 0 },
    { pitch: 52, onset: 1, duration: 0.5 }
  ]);
  const assignment: HandAssignment = { strategy: 'pitch', hands: ['left', 'right', 'right', 'left', 'left'] };

  it('filters notes by hand mode', () => {
    expect(noteInHandMode(0, 'both', assignment)).toBe(true);
    expect(noteInHandMode(0, 'left', assignment)).toBe(true);
    expect(noteInHandMode(0, 'right', assignment)).toBe(false);
    expect(noteInHandMode(0, 'right', null)).toBe(true);
    expect(noteInHandMode(99, 'right', assignment)).toBe(true);
  });

  it('includes a note at its onset, excludes it at its end, never sounds a zero-length note', () => {
    const cases: [number, string, number[]][] = [
      [0, 'both', [48, 72]],
      [0.75, 'both', [48, 72]],
      [1, 'both', [52, 72]],
      [1, 'left', [52]],
      [1, 'right', [72]],
      [1.4, 'both', [52, 72]],
      [1.5, 'both', []],
      [-1, 'both', []]
    ];
    for (const [t, mode, expected] of cases) {
      expect(soundingPitchesAt(piece, t, { handMode: mode as 'both', assignment }), `${t} ${mode}`).toEqual(expected);
    }
    expect(soundingPitchesAt(piece, 1, { handMode: 'left' })).toEqual([52, 72]);
    expect(soundingPitchesAt(piece, 1)).toEqual([52, 72]);
  });
});
