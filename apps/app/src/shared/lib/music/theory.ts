export const PITCH_CLASS_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'] as const;

export type ChordQuality = 'maj' | 'min' | '7';

export const CHORD_INTERVALS: Record<ChordQuality, readonly number[]> = {
  maj: [0, 4, 7],
  min: [0, 3, 7],
  '7': [0, 4, 7, 10]
};

/** Weight of each upward interval class, 0 to 11 semitones. */
export const INTERVAL_CONSONANCE = [1, -1, -0.6, 0.7, 0.85, 0.9, -0.9, 1, 0.7, 0.8, -0.6, -1] as const;

export type ConsonanceLevel = 'harsh' | 'neutral' | 'sweet';

export interface ConsonanceResult {
  score: number;
  level: ConsonanceLevel;
}

export function chordPitches(root: number, quality: ChordQuality): number[] {
  const base = Math.trunc(root);
  return CHORD_INTERVALS[quality].map((i) => base + i);
}

function className(pitch: number): string {
  return PITCH_CLASS_NAMES[pitch % 12] ?? '?';
}

export function chordName(root: number, quality: ChordQuality): string {
  return `${className(Math.trunc(root))} ${quality}`;
}

export function pitchName(midi: number): string {
  const m = Math.trunc(midi);
  return `${className(m)}${Math.floor(m / 12) - 1}`;
}

export function midiToFrequency(midi: number): number {
  return 440 * 2 ** ((Math.trunc(midi) - 69) / 12);
}

export function pitchClasses(pitches: number[]): number[] {
  const classes = new Set<number>();
  for (const p of pitches) {
    const c = ((Math.trunc(p) % 12) + 12) % 12;
    if (Number.isFinite(c)) classes.add(c);
  }
  return [...classes].sort((a, b) => a - b);
}

export function consonanceLevel(score: number): ConsonanceLevel {
  if (score < 35) return 'harsh';
  if (score > 65) return 'sweet';
  return 'neutral';
}

export function consonanceScore(pitches: number[]): ConsonanceResult {
  const classes = pitchClasses(pitches);
  if (classes.length < 2) return { score: 50, level: 'neutral' };
  let sum = 0;
  let pairs = 0;
  for (let i = 0; i < classes.length; i++) {
    for (let j = i + 1; j < classes.length; j++) {
      sum += INTERVAL_CONSONANCE[(classes[j] - classes[i] + 12) % 12];
      pairs++;
    }
  }
  const mean = Math.min(1, Math.max(-1, sum / pairs));
  // Round half up; the small epsilon keeps sums like 92.4999999 from binary
  // fractions on the side the exact decimal arithmetic would land.
  const score = Math.floor(50 + 50 * mean + 0.5 + 1e-9);
  return { score, level: consonanceLevel(score) };
}

/** Up to three notes of the middle octave that sound best with the held ones. */
export function suggestConsonantNotes(held: number[]): number[] {
  if (held.length === 0) return [];
  const heldClasses = new Set(pitchClasses(held));
  const scored: { pitch: number; score: number }[] = [];
  for (let pitch = 60; pitch <= 71; pitch++) {
    if (heldClasses.has(pitch % 12)) continue;
    scored.push({ pitch, score: consonanceScore([...held, pitch]).score });
  }
  scored.sort((a, b) => b.score - a.score || a.pitch - b.pitch);
  return scored.slice(0, 3).map((s) => s.pitch);
}

// ---------------------------------------------------------------------------
// Pitch spectrum layout (the view renders these bars)

export interface SpectrumBar {
  pitch: number;
  /** Horizontal centre, percent of the track width. */
  leftPercent: number;
  label: string;
  frequencyLabel: string;
}

export function frequencyLabel(hz: number): string {
  return hz >= 100 ? `${Math.round(hz)} Hz` : `${hz.toFixed(1)} Hz`;
}

export function spectrumBars(activeNotes: number[] = [], startNote = 21, endNote = 108): SpectrumBar[] {
  const pitches = [...new Set(activeNotes.filter(Number.isFinite).map((p) => Math.trunc(p)))]
    .filter((p) => p >= startNote && p <= endNote)
    .sort((a, b) => a - b);
  const width = Math.max(1, endNote - startNote);
  return pitches.map((pitch) => ({
    pitch,
    leftPercent: ((pitch - startNote) / width) * 100,
    label: pitchName(pitch),
    frequencyLabel: frequencyLabel(midiToFrequency(pitch))
  }));
}

/**
 * Which captions of a row stay: each caption is a box centred on its bar (centres and widths in
 * pixels, left to right); one that would come closer than `gap` to the last kept one is dropped,
 * so no two captions ever touch, whatever the width of the track.
 */
export function keptCaptions(centres: readonly number[], widths: readonly number[], gap = 4): boolean[] {
  let lastEnd = -Infinity;
  return centres.map((centre, i) => {
    const start = centre - widths[i] / 2;
    if (start < lastEnd + gap) return false;
    lastEnd = centre + widths[i] / 2;
    return true;
  });
}

export function spectrumAriaLabel(bars: SpectrumBar[], ariaLabelActive?: string, ariaLabelEmpty?: string): string {
  if (bars.length > 0) {
    return ariaLabelActive ?? `Active pitches: ${bars.map((b) => b.label).join(', ')}`;
  }
  return ariaLabelEmpty ?? 'No active pitches';
}
