import type { Piece, PieceNote } from './piece';

export type HandMode = 'both' | 'right' | 'left';
export type Hand = 'left' | 'right';

export interface HandAssignment {
  strategy: 'channel' | 'pitch' | 'melody';
  /** One entry per note of the piece, in the order of its notes. */
  hands: Hand[];
}

export const DEFAULT_SPLIT_PITCH = 60;
export const CHORD_WINDOW_SECONDS = 0.08;
export const HAND_GAP_SEMITONES = 7;

/** Note indexes grouped into chords: notes starting close to the chord's first onset. */
export function groupChords(notes: PieceNote[]): number[][] {
  const order = notes.map((_, i) => i);
  order.sort((a, b) => notes[a].onset - notes[b].onset || a - b);
  const chords: number[][] = [];
  let current: number[] = [];
  let firstOnset = 0;
  for (const i of order) {
    if (current.length > 0 && notes[i].onset - firstOnset <= CHORD_WINDOW_SECONDS) {
      current.push(i);
    } else {
      if (current.length > 0) chords.push(current);
      current = [i];
      firstOnset = notes[i].onset;
    }
  }
  if (current.length > 0) chords.push(current);
  return chords;
}

/** Hands for one chord (indexes into notes); writes into hands. */
export function assignChordHands(notes: PieceNote[], chord: number[], split: number, hands: Hand[]): void {
  if (chord.length === 1) {
    hands[chord[0]] = notes[chord[0]].pitch < split ? 'left' : 'right';
    return;
  }
  const byPitch = [...chord].sort((a, b) => notes[a].pitch - notes[b].pitch);
  let gap = -1;
  let at = 0;
  for (let k = 1; k < byPitch.length; k++) {
    const interval = notes[byPitch[k]].pitch - notes[byPitch[k - 1]].pitch;
    if (interval > gap) {
      gap = interval;
      at = k - 1;
    }
  }
  if (gap >= HAND_GAP_SEMITONES) {
    byPitch.forEach((i, k) => (hands[i] = k <= at ? 'left' : 'right'));
    return;
  }
  const mean = chord.reduce((sum, i) => sum + notes[i].pitch, 0) / chord.length;
  const hand: Hand = mean < split ? 'left' : 'right';
  for (const i of chord) hands[i] = hand;
}

/**
 * No two notes at once: each note starts after the notes before it have ended. A key let go up
 * to a chord window after the next one is down is legato playing, not a second part.
 */
export function isOneLine(notes: PieceNote[]): boolean {
  let end = -Infinity;
  for (const n of notes) {
    if (n.onset < end - CHORD_WINDOW_SECONDS) return false;
    end = Math.max(end, n.onset + n.duration);
  }
  return true;
}

/** Decides once per piece which hand plays each note. */
export function assignHands(piece: Piece): HandAssignment {
  const notes = piece.notes;
  if (notes.length === 0) return { strategy: 'pitch', hands: [] };

  // Channels ordered by register, lowest first (ties by number): files number their parts
  // either way, and a treble on the first channel is common.
  const register = new Map<number, { sum: number; count: number }>();
  for (const n of notes) {
    const r = register.get(n.channel) ?? { sum: 0, count: 0 };
    r.sum += n.pitch;
    r.count += 1;
    register.set(n.channel, r);
  }
  if (register.size >= 2) {
    const mean = (c: number) => register.get(c)!.sum / register.get(c)!.count;
    const channels = [...register.keys()].sort((a, b) => mean(a) - mean(b) || a - b);
    const left = new Set(channels.slice(0, Math.floor(channels.length / 2)));
    return {
      strategy: 'channel',
      hands: notes.map((n) => (left.has(n.channel) ? 'left' : 'right'))
    };
  }

  // A one-line tune is all melody: a split would hand half of it to the left hand.
  if (isOneLine(notes)) return { strategy: 'melody', hands: notes.map(() => 'right') };

  const pitches = notes.map((n) => n.pitch).sort((a, b) => a - b);
  const split = pitches.length > 0 ? pitches[Math.floor(pitches.length / 2)] : DEFAULT_SPLIT_PITCH;
  const hands: Hand[] = new Array(notes.length);
  for (const chord of groupChords(notes)) assignChordHands(notes, chord, split, hands);
  return { strategy: 'pitch', hands };
}

export function noteInHandMode(index: number, mode: HandMode, assignment?: HandAssignment | null): boolean {
  if (mode === 'both' || !assignment) return true;
  const hand = assignment.hands[index];
  if (hand === undefined) return true;
  return hand === mode;
}

export interface SoundingOptions {
  handMode?: HandMode;
  assignment?: HandAssignment | null;
}

/** Distinct pitches sounding at t in the hand mode, ascending. */
export function soundingPitchesAt(piece: Piece, t: number, options: SoundingOptions = {}): number[] {
  const mode = options.handMode ?? 'both';
  const assignment = options.assignment ?? null;
  const notes = piece.notes;
  const out: number[] = [];
  for (let i = 0; i < notes.length; i++) {
    const n = notes[i];
    // Notes are sorted by onset: nothing later can sound at t.
    if (n.onset > t) break;
    if (t < n.onset + n.duration && noteInHandMode(i, mode, assignment) && !out.includes(n.pitch)) {
      out.push(n.pitch);
    }
  }
  return out.sort((a, b) => a - b);
}
