import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { Midi } from '@tonejs/midi';
import { parseMidiPiece, PercussionOnlyError, recordingToMidi, transcriptionToMidi, type Piece } from './piece';
import { MidiFormatError, readMidiFile } from './smf';
import { SIMPLE_MID_HEX, hexBytes, name, off, on, program, smf, tempo, timeSig, track } from './fixtures/smf-builder';

const simpleBytes = hexBytes(SIMPLE_MID_HEX);
const staticSimple = fileURLToPath(new URL('../../../../static/fixtures/simple.mid', import.meta.url));

const pitchesOf = (p: Piece) => p.notes.map((n) => n.pitch);
const onsetsOf = (p: Piece) => p.notes.map((n) => n.onset);

describe('the demo file', () => {
  it('is the 113-byte file the pages serve', () => {
    expect(simpleBytes.length).toBe(113);
    if (existsSync(staticSimple)) {
      expect(Uint8Array.from(readFileSync(staticSimple))).toEqual(simpleBytes);
    }
  });

  it('gives exactly the five-note scale', () => {
    const piece = parseMidiPiece(simpleBytes);
    expect(piece).toEqual({
      name: 'Simple Scale',
      duration: 2.4,
      tempoBpm: 120,
      ppq: 480,
      tempos: [{ time: 0, bpm: 120 }],
      timeSignatures: [],
      notes: [60, 62, 64, 65, 67].map((pitch, i) => ({
        pitch,
        onset: i * 0.5,
        duration: 0.4,
        velocity: 101,
        channel: 0
      }))
    });
  });

  it('accepts an ArrayBuffer and a plain array as well', () => {
    const buffer = simpleBytes.buffer.slice(0) as ArrayBuffer;
    expect(parseMidiPiece(buffer)).toEqual(parseMidiPiece(simpleBytes));
    expect(parseMidiPiece(Array.from(simpleBytes))).toEqual(parseMidiPiece(simpleBytes));
  });
});

describe('reading notes and time', () => {
  it('has no notes and duration 0 for a file without notes', () => {
    for (const bytes of [
      smf([track([name(0, 'Empty')])]),
      smf([track([tempo(0, 90), tempo(960, 60)]), track([])]),
      smf([], 480)
    ]) {
      const piece = parseMidiPiece(bytes);
      expect(piece.notes).toEqual([]);
      expect(piece.duration).toBe(0);
    }
    expect(parseMidiPiece(smf([track([tempo(0, 90), tempo(960, 60)])])).tempoBpm).toBeCloseTo(90, 3);
  });

  it('uses 120 BPM before the first tempo event and after it the new tempo', () => {
    // Tempo 60 BPM only from tick 480: the first quarter still lasts 0.5 s.
    const piece = parseMidiPiece(
      smf([track([tempo(480, 60)]), track([on(240, 60), off(240, 60), on(0, 62), off(480, 62)])])
    );
    expect(piece.tempoBpm).toBeCloseTo(60, 9);
    expect(piece.tempos).toEqual([{ time: 0.5, bpm: 60 }]);
    expect(piece.notes.map((n) => [n.pitch, n.onset, n.duration])).toEqual([
      [60, 0.25, 0.25],
      [62, 0.5, 1]
    ]);
  });

  it('reads 0.5 s per quarter without tempo events and changes only later ticks on a tempo change', () => {
    const plain = parseMidiPiece(smf([track([on(0, 60), off(480, 60), on(480, 64), off(480, 64)])]));
    expect(plain.tempoBpm).toBe(120);
    expect(plain.tempos).toEqual([]);
    expect(onsetsOf(plain)).toEqual([0, 1]);

    const changed = parseMidiPiece(smf([track([on(0, 60), off(480, 60), tempo(0, 240), on(480, 64), off(480, 64)])]));
    expect(changed.notes[0]).toMatchObject({ onset: 0, duration: 0.5 });
    expect(changed.notes[1]).toMatchObject({ onset: 0.75, duration: 0.25 });
    expect(changed.tempos).toEqual([{ time: 0.5, bpm: 240 }]);
  });

  it('pairs each note-on with the first later note-off of its key', () => {
    const piece = parseMidiPiece(
      smf([
        track([
          on(0, 60),
          on(0, 60), // second strike of the same key, closed by the second off
          off(240, 60),
          off(240, 60),
          on(0, 70), // never released: dropped
          [0, 0x90, 64, 80], // running status follows
          [240, 64, 0], // note-on velocity 0 = note-off
          on(0, 61, 90, 3),
          off(96, 61, 3)
        ])
      ])
    );
    expect(piece.notes.map((n) => [n.pitch, n.onset, n.duration, n.velocity, n.channel])).toEqual([
      [60, 0, 0.25, 100, 0],
      [60, 0, 0.5, 100, 0],
      [64, 0.5, 0.25, 80, 0],
      [61, 0.75, 0.1, 90, 3]
    ]);
  });

  it('keeps a note held across a program change on its channel', () => {
    const piece = parseMidiPiece(smf([track([on(0, 60), program(240, 5), off(240, 60)])]));
    expect(piece.notes).toHaveLength(1);
    expect(piece.notes[0].duration).toBe(0.5);
  });

  it('orders notes by onset, then pitch, across tracks', () => {
    const piece = parseMidiPiece(
      smf([
        track([on(0, 72), off(480, 72)]),
        track([on(0, 48, 70, 1), off(480, 48, 1), on(0, 50, 70, 1), off(480, 50, 1)]),
        track([on(480, 40, 70, 2), off(480, 40, 2)])
      ])
    );
    expect(pitchesOf(piece)).toEqual([48, 72, 40, 50]);
    expect(onsetsOf(piece)).toEqual([0, 0, 0.5, 0.5]);
    expect(piece.duration).toBe(1);
  });

  it('keeps MIDI velocities as they are', () => {
    const velocities = [1, 64, 100, 101, 102, 127];
    const events = velocities.flatMap((v, i) => [on(0, 60 + i, v), off(10, 60 + i)]);
    expect(parseMidiPiece(smf([track(events)])).notes.map((n) => n.velocity)).toEqual(velocities);
  });

  it('takes the last track name of the first track, else Untitled', () => {
    const cases: [number[][], string][] = [
      [[track([name(0, 'First'), name(0, 'Second')]), track([name(0, 'Other')])], 'Second'],
      [[track([name(0, '')]), track([name(0, 'Other')])], 'Untitled'],
      [[track([]), track([name(0, 'Other')])], 'Untitled'],
      [[track([name(0, 'Этюд')])], 'Этюд']
    ];
    for (const [tracks, expected] of cases) expect(parseMidiPiece(smf(tracks)).name).toBe(expected);
  });

  it('lists time signatures in seconds with the real denominator', () => {
    const piece = parseMidiPiece(
      smf([track([timeSig(0, 3, 2), tempo(0, 60), timeSig(1920, 6, 3)]), track([on(0, 60), off(1, 60)])])
    );
    expect(piece.timeSignatures).toEqual([
      { time: 0, numerator: 3, denominator: 4 },
      { time: 4, numerator: 6, denominator: 8 }
    ]);
    expect(piece.ppq).toBe(480);
  });
});

describe('percussion', () => {
  it('leaves drum notes out of the piece and its figures', () => {
    // A piano part on channel 0 beside a drum part on channel 10 (index 9) that runs longer.
    const piece = parseMidiPiece(
      smf([
        track([on(0, 60), off(480, 60), on(0, 64), off(480, 64)]),
        track([
          on(0, 36, 100, 9),
          off(120, 36, 9),
          on(360, 42, 100, 9),
          off(120, 42, 9),
          on(1800, 38, 100, 9),
          off(120, 38, 9)
        ])
      ])
    );
    expect(piece.notes.map((n) => [n.pitch, n.channel])).toEqual([
      [60, 0],
      [64, 0]
    ]);
    expect(piece.duration).toBe(1);
  });

  it('refuses a file that holds only percussion, and still opens one without notes', () => {
    const drums = smf([track([on(0, 36, 100, 9), off(240, 36, 9), on(0, 38, 100, 9), off(240, 38, 9)])]);
    expect(() => parseMidiPiece(drums)).toThrow(PercussionOnlyError);
    expect(() => parseMidiPiece(drums)).toThrow(MidiFormatError);
    expect(parseMidiPiece(smf([track([name(0, 'Empty')])])).notes).toEqual([]);
  });
});

describe('bytes that are not a readable MIDI file', () => {
  const bad: [string, Uint8Array][] = [
    ['empty file', new Uint8Array(0)],
    ['text', new TextEncoder().encode('hello, this is not music at all')],
    ['wrong chunk id', smf([[0x4d, 0x54, 0x72, 0x78, 0, 0, 0, 0]])],
    ['tempo meta of a wrong length', smf([track([[0, 0xff, 0x51, 0x02, 0x07, 0xa1]])])],
    ['data byte before any status byte', smf([track([[0, 0x3c, 0x40]])])],
    ['track chunk longer than the file', smf([[0x4d, 0x54, 0x72, 0x6b, 0, 0, 1, 0, 0, 0x90]])],
    [
      'fewer tracks than the header says',
      Uint8Array.from([...smf([track([])]).slice(0, 11), 2, ...smf([track([])]).slice(12)])
    ],
    ['SMPTE division', smf([track([])], 0xe728)],
    ['zero ticks per quarter', smf([track([])], 0)],
    ['event running past its chunk', smf([track([[0, 0x90, 60]], false)])],
    ['meta length past its chunk', smf([track([[0, 0xff, 0x03, 0x10, 0x41]], false)])],
    // Valid structure, but a note held for about 78 hours (the longest delta at 120 BPM).
    ['a note lasting longer than a day', smf([track([on(0, 60), off(0x0fffffff, 60)])])],
    // The slowest tempo and one tick per quarter put a note at about 4.5e9 s.
    [
      'a note starting years in',
      smf([track([[0, 0xff, 0x51, 0x03, 0xff, 0xff, 0xff], on(0x0fffffff, 60), off(1, 60)])], 1)
    ]
  ];
  it.each(bad)('%s throws a MidiFormatError', (_label, bytes) => {
    expect(() => parseMidiPiece(bytes)).toThrow(MidiFormatError);
  });

  it('ignores bytes after the end-of-track inside a chunk', () => {
    const piece = parseMidiPiece(
      smf([
        track([on(0, 60), off(480, 60), [0, 0xff, 0x2f, 0x00], on(0, 62), off(240, 62), [0, 0x90]], false),
        track([])
      ])
    );
    expect(piece.notes.map((n) => [n.pitch, n.duration])).toEqual([[60, 0.5]]);
  });

  it('throws for every truncation of the demo file', () => {
    for (let n = 0; n < simpleBytes.length; n++) {
      expect(() => parseMidiPiece(simpleBytes.slice(0, n)), `length ${n}`).toThrow(MidiFormatError);
    }
  });

  it('either throws or gives a sane piece for random and mutated bytes, quickly', () => {
    let seed = 12345;
    const rand = () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed / 0x7fffffff;
    };
    const started = performance.now();
    let parsed = 0;
    for (let round = 0; round < 3000; round++) {
      let bytes: Uint8Array;
      if (round % 3 === 0) {
        bytes = Uint8Array.from({ length: 1 + Math.floor(rand() * 300) }, () => Math.floor(rand() * 256));
      } else {
        bytes = simpleBytes.slice();
        const flips = 1 + Math.floor(rand() * 4);
        for (let k = 0; k < flips; k++) bytes[14 + Math.floor(rand() * 99)] = Math.floor(rand() * 256);
      }
      let piece: Piece;
      try {
        piece = parseMidiPiece(bytes);
      } catch (error) {
        expect(error).toBeInstanceOf(MidiFormatError);
        continue;
      }
      parsed++;
      expect(Number.isFinite(piece.duration)).toBe(true);
      for (const n of piece.notes) {
        expect(n.duration).toBeGreaterThanOrEqual(0);
        expect(Number.isFinite(n.onset)).toBe(true);
        expect(n.pitch).toBeGreaterThanOrEqual(0);
        expect(n.pitch).toBeLessThanOrEqual(127);
      }
    }
    expect(parsed).toBeGreaterThan(0);
    expect(performance.now() - started).toBeLessThan(5000);
  });
});

describe('writing MIDI files', () => {
  it('writes a recording in the fixed two-track layout, byte for byte', () => {
    const bytes = recordingToMidi([{ pitchMidi: 60, startTimeSeconds: 0, durationSeconds: 0.5, velocity: 1 }], 'R');
    const expected = [
      ...[0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xe0],
      ...[0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 8, 0x00, 0xff, 0x03, 0x00, 0x00, 0xff, 0x2f, 0x00],
      ...[0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 21],
      ...[0x00, 0xff, 0x03, 0x01, 0x52],
      ...[0x00, 0xc0, 0x00],
      ...[0x00, 0x90, 0x3c, 0x7f],
      ...[0x83, 0x60, 0x80, 0x3c, 0x00],
      ...[0x00, 0xff, 0x2f, 0x00]
    ];
    expect(Array.from(bytes)).toEqual(expected);
  });

  it('orders same-tick events and controllers as the layout says', () => {
    const bytes = transcriptionToMidi({
      notes: [
        { pitchMidi: 64, startTimeSeconds: 0.5, durationSeconds: 0.5, amplitude: 0.01 },
        { pitchMidi: 60, startTimeSeconds: 0, durationSeconds: 0.5, amplitude: 2 }
      ],
      controls: [
        { controller: 127, value: 1, timeSeconds: 0 },
        { controller: 64, value: 0.5, timeSeconds: 1 },
        { controller: 64, value: 1.5, timeSeconds: 0 },
        { controller: 67, value: -1, timeSeconds: 0 }
      ]
    });
    const file = readMidiFile(bytes);
    const names = (i: number) => file.tracks[i].flatMap((e) => (e.type === 'trackName' ? [e.text] : []));
    expect(file.tracks).toHaveLength(2);
    expect(names(0)).toEqual(['']);
    expect(names(1)).toEqual(['AMT']);
    // Decode the second track's events with their ticks.
    const events = decodeTrack(bytes, 1);
    expect(events).toEqual([
      [0, 'ff03', 'AMT'],
      [0, 'c0', 0],
      [0, '90', 60, 127],
      [0, 'b0', 64, 127],
      [0, 'b0', 67, 0],
      [0, 'b0', 127, 127],
      [480, '80', 60, 0],
      [480, '90', 64, 6],
      [960, '80', 64, 0],
      [960, 'b0', 64, 63]
    ]);
  });

  it('writes the track name as UTF-8', () => {
    expect(decodeTrack(recordingToMidi([], 'Этюд №1'), 1)[0]).toEqual([0, 'ff03', 'Этюд №1']);
  });

  it('rounds times to 960 ticks per second', () => {
    const bytes = recordingToMidi(
      [
        { pitchMidi: 60, startTimeSeconds: 0.0004, durationSeconds: 0.0006, velocity: 0.5 },
        { pitchMidi: 62, startTimeSeconds: 1.2345, durationSeconds: 0.1, velocity: 0.999 }
      ],
      'ticks'
    );
    expect(decodeTrack(bytes, 1).filter((e) => e[1] === '90' || e[1] === '80')).toEqual([
      [0, '90', 60, 63],
      [1, '80', 60, 0],
      [1185, '90', 62, 126],
      [1281, '80', 62, 0]
    ]);
  });

  it('never writes a recorded note as velocity 0, which would read back as a note-off', () => {
    const bytes = recordingToMidi(
      [0, 0.004, 1 / 127].map((velocity, i) => ({
        pitchMidi: 60 + i,
        startTimeSeconds: i,
        durationSeconds: 0.5,
        velocity
      }))
    );
    expect(
      decodeTrack(bytes, 1)
        .filter((e) => e[1] === '90')
        .map((e) => e[3])
    ).toEqual([1, 1, 1]);
    expect(parseMidiPiece(bytes).notes.map((n) => n.pitch)).toEqual([60, 61, 62]);
  });

  it('reads back a recording: same notes within 1/960 s, 120 BPM, channel 0, Untitled', () => {
    const notes = Array.from({ length: 40 }, (_, i) => ({
      pitchMidi: 40 + ((i * 7) % 45),
      startTimeSeconds: i * 0.237 + (i % 3) * 0.01,
      durationSeconds: 0.05 + (i % 5) * 0.31,
      velocity: (i % 10) / 9
    }));
    const piece = parseMidiPiece(recordingToMidi(notes, 'Take 1'));
    expect(piece.name).toBe('Untitled');
    expect(piece.tempoBpm).toBe(120);
    expect(piece.tempos).toEqual([]);
    expect(piece.notes).toHaveLength(notes.length);
    const expected = [...notes].sort((a, b) => a.startTimeSeconds - b.startTimeSeconds || a.pitchMidi - b.pitchMidi);
    piece.notes.forEach((n, i) => {
      expect(n.pitch).toBe(expected[i].pitchMidi);
      expect(Math.abs(n.onset - expected[i].startTimeSeconds)).toBeLessThanOrEqual(1 / 960);
      expect(Math.abs(n.duration - expected[i].durationSeconds)).toBeLessThanOrEqual(1 / 960);
      expect(n.velocity).toBe(Math.max(1, Math.floor(expected[i].velocity * 127)));
      expect(n.channel).toBe(0);
    });
  });

  it('writes files another reader agrees with', () => {
    const bytes = transcriptionToMidi({
      notes: [
        { pitchMidi: 48, startTimeSeconds: 0.25, durationSeconds: 1, amplitude: 0.8 },
        { pitchMidi: 67, startTimeSeconds: 0.25, durationSeconds: 0.5, amplitude: 0.3 }
      ],
      controls: [{ controller: 64, value: 1, timeSeconds: 0.3 }]
    });
    const other = new Midi(bytes);
    expect(other.header.tempos).toEqual([]);
    const notes = other.tracks.flatMap((t) => t.notes);
    expect(notes.map((n) => [n.midi, n.ticks, n.durationTicks, Math.round(n.velocity * 127)])).toEqual([
      [48, 240, 960, 101],
      [67, 240, 480, 38]
    ]);
    expect(other.tracks.flatMap((t) => t.pitchBends)).toEqual([]);
  });
});

/** [tick, status or meta key, ...data] for one track of a file we wrote (no running status). */
function decodeTrack(bytes: Uint8Array, index: number): (string | number)[][] {
  let pos = 14;
  for (let i = 0; i < index; i++)
    pos += 8 + ((bytes[pos + 4] << 24) | (bytes[pos + 5] << 16) | (bytes[pos + 6] << 8) | bytes[pos + 7]);
  const length = (bytes[pos + 4] << 24) | (bytes[pos + 5] << 16) | (bytes[pos + 6] << 8) | bytes[pos + 7];
  const end = pos + 8 + length;
  pos += 8;
  const out: (string | number)[][] = [];
  let tick = 0;
  const vlq = () => {
    let v = 0;
    for (;;) {
      const b = bytes[pos++];
      v = v * 128 + (b & 0x7f);
      if (!(b & 0x80)) return v;
    }
  };
  while (pos < end) {
    tick += vlq();
    const status = bytes[pos++];
    if (status === 0xff) {
      const type = bytes[pos++];
      const len = vlq();
      const data = bytes.slice(pos, pos + len);
      pos += len;
      if (type === 0x2f) break;
      out.push([tick, 'ff' + type.toString(16).padStart(2, '0'), new TextDecoder().decode(data)]);
    } else if ((status & 0xf0) === 0xc0) {
      out.push([tick, status.toString(16), bytes[pos++]]);
    } else {
      expect(status & 0x80).toBeTruthy();
      out.push([tick, status.toString(16), bytes[pos++], bytes[pos++]]);
    }
  }
  return out;
}
