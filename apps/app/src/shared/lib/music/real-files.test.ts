// Multi-track game music from a Debian package (see fixtures/COPYING-openmsx.txt),
// checked against note lists dumped by an independent reader (fixtures/dump_notes.py).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { parseMidiPiece, PERCUSSION_CHANNEL, type Piece } from './piece';
import { segmentPiece } from './segment';
import { assignHands } from './hands';

interface Reference {
  ppq: number;
  tempoBpm: number;
  tempos: { time: number; bpm: number }[];
  timeSignatures: { time: number; numerator: number; denominator: number }[];
  notes: [number, number, number, number, number][];
}

const FILES = ['train_filled_with_cash', '5432gone_redfarn', 'ttsong_iii_imuh3'];
const fixture = (file: string) => fileURLToPath(new URL(`./fixtures/${file}`, import.meta.url));

const load = (stem: string): { piece: Piece; ref: Reference } => ({
  piece: parseMidiPiece(readFileSync(fixture(`${stem}.mid`))),
  ref: JSON.parse(readFileSync(fixture(`${stem}.notes.json`), 'utf8')) as Reference
});

describe.each(FILES)('%s.mid', (stem) => {
  const { piece, ref } = load(stem);

  it('has the notes the reference reader found, within 1 ms, less the drums', () => {
    // Each file has a drum part on channel 10 (index 9); the piece leaves it out.
    const refNotes = ref.notes.filter((n) => n[4] !== PERCUSSION_CHANNEL);
    expect(refNotes.length).toBeLessThan(ref.notes.length);
    expect(piece.ppq).toBe(ref.ppq);
    expect(piece.notes.length).toBe(refNotes.length);
    expect(piece.notes.length).toBeGreaterThan(400);
    piece.notes.forEach((n, i) => {
      const [pitch, onset, duration, velocity, channel] = refNotes[i];
      expect([n.pitch, n.velocity, n.channel], `note ${i}`).toEqual([pitch, velocity, channel]);
      expect(Math.abs(n.onset - onset), `onset of note ${i}`).toBeLessThan(0.001);
      expect(Math.abs(n.duration - duration), `duration of note ${i}`).toBeLessThan(0.001);
    });
  });

  it('has the reference tempo and metre map', () => {
    expect(piece.tempoBpm).toBeCloseTo(ref.tempoBpm, 6);
    expect(piece.tempos.length).toBe(ref.tempos.length);
    piece.tempos.forEach((t, i) => {
      expect(t.bpm).toBeCloseTo(ref.tempos[i].bpm, 6);
      expect(Math.abs(t.time - ref.tempos[i].time)).toBeLessThan(0.001);
    });
    expect(piece.timeSignatures.map((s) => [s.numerator, s.denominator])).toEqual(
      ref.timeSignatures.map((s) => [s.numerator, s.denominator])
    );
    const end = Math.max(...piece.notes.map((n) => n.onset + n.duration));
    expect(piece.duration).toBe(end);
  });

  it('segments into ordered, contiguous phrases and stages covering every note', () => {
    const seg = segmentPiece(piece);
    const first = Math.min(...piece.notes.map((n) => n.onset));
    expect(seg.phrases.length).toBeGreaterThan(1);
    expect(seg.phrases[0].start).toBe(first);
    expect(seg.phrases[seg.phrases.length - 1].end).toBe(piece.duration);
    seg.phrases.forEach((p, i) => {
      expect(p.id).toBe(`phrase-${i}`);
      expect(p.index).toBe(i);
      expect(p.end).toBeGreaterThan(p.start);
      if (i > 0) expect(p.start).toBe(seg.phrases[i - 1].end);
    });
    for (const n of piece.notes) {
      expect(n.onset).toBeGreaterThanOrEqual(seg.phrases[0].start);
      expect(n.onset + n.duration).toBeLessThanOrEqual(seg.phrases[seg.phrases.length - 1].end);
    }
    const fromStages = seg.stages.flatMap((s) => s.phraseIds);
    expect(fromStages).toEqual(seg.phrases.map((p) => p.id));
    seg.stages.forEach((s, i) => {
      expect(s.id).toBe(`stage-${i}`);
      expect(s.phraseIds.length).toBeLessThanOrEqual(4);
      expect(s.start).toBe(seg.phrases.find((p) => p.id === s.phraseIds[0])!.start);
      expect(s.end).toBe(seg.phrases.find((p) => p.id === s.phraseIds[s.phraseIds.length - 1])!.end);
      for (const id of s.phraseIds) expect(seg.phrases.find((p) => p.id === id)!.stageId).toBe(s.id);
      if (i > 0) expect(s.start).toBe(seg.stages[i - 1].end);
    });
    expect(['gap', 'meter', 'hybrid']).toContain(seg.method);
  });

  it('assigns a hand to every note', () => {
    const hands = assignHands(piece);
    expect(hands.hands).toHaveLength(piece.notes.length);
    expect(hands.strategy).toBe('channel');
    expect(new Set(hands.hands)).toEqual(new Set(['left', 'right']));
  });
});
