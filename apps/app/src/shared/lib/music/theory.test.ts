import { describe, expect, it } from 'vitest';
import {
  chordName,
  chordPitches,
  consonanceLevel,
  consonanceScore,
  keptCaptions,
  midiToFrequency,
  pitchClasses,
  pitchName,
  spectrumAriaLabel,
  spectrumBars,
  suggestConsonantNotes
} from './theory';

describe('names and pitches', () => {
  it('names pitches and chords', () => {
    const names: [number, string][] = [
      [21, 'A0'],
      [60, 'C4'],
      [61, 'C#4'],
      [108, 'C8'],
      [0, 'C-1'],
      [60.9, 'C4']
    ];
    for (const [midi, expected] of names) expect(pitchName(midi)).toBe(expected);
    expect(chordPitches(61, '7')).toEqual([61, 65, 68, 71]);
    expect(chordPitches(57.8, 'min')).toEqual([57, 60, 64]);
    expect(chordName(61, '7')).toBe('C# 7');
    expect(chordName(60, 'maj')).toBe('C maj');
    expect(chordName(-3, 'min')).toBe('? min');
  });

  it('converts to frequency and folds pitch classes', () => {
    expect(midiToFrequency(69)).toBe(440);
    expect(midiToFrequency(57)).toBeCloseTo(220, 9);
    expect(midiToFrequency(60)).toBeCloseTo(261.6256, 3);
    expect(pitchClasses([60, 72, 64, -1, 11])).toEqual([0, 4, 11]);
  });
});

describe('consonance', () => {
  it('scores held notes', () => {
    const cases: [number[], number, string][] = [
      [[60, 64, 67], 93, 'sweet'],
      [[60], 50, 'neutral'],
      [[60, 72], 50, 'neutral'],
      [[], 50, 'neutral'],
      [[60, 61], 0, 'harsh'],
      [[60, 66], 5, 'harsh'],
      [[60, 67], 100, 'sweet'],
      [[67, 60], 100, 'sweet'],
      [[48, 76, 67], 93, 'sweet'] // octaves do not change the classes
    ];
    for (const [pitches, score, level] of cases) {
      expect(consonanceScore(pitches), pitches.join(',')).toEqual({ score, level });
    }
  });

  it('rounds half up and levels at the thresholds', () => {
    // C-E: 0.85 -> 92.5 -> 93.
    expect(consonanceScore([60, 64]).score).toBe(93);
    expect([34, 35, 65, 66].map(consonanceLevel)).toEqual(['harsh', 'neutral', 'neutral', 'sweet']);
  });

  it('suggests the three best notes of the middle octave', () => {
    expect(suggestConsonantNotes([])).toEqual([]);
    expect(suggestConsonantNotes([60])).toEqual([67, 65, 64]);
    expect(suggestConsonantNotes([60, 64])).toEqual([67, 69, 68]);
    // Held classes are never suggested, in any octave.
    expect(suggestConsonantNotes([43])).not.toContain(67);
  });
});

describe('pitch spectrum layout', () => {
  it('places distinct in-range pitches with their captions', () => {
    const bars = spectrumBars([10, 60, 60, 33, 108.4], 21, 108);
    expect(bars.map((b) => b.pitch)).toEqual([33, 60, 108]);
    expect(bars[1]).toEqual({ pitch: 60, leftPercent: (39 / 87) * 100, label: 'C4', frequencyLabel: '262 Hz' });
    expect(bars[0].frequencyLabel).toBe('55.0 Hz');
    expect(bars[2].leftPercent).toBe(100);
    expect(spectrumBars([5], 5, 5)[0].leftPercent).toBe(0);
  });

  it('labels the view for screen readers', () => {
    const bars = spectrumBars([60, 64]);
    expect(spectrumAriaLabel(bars)).toBe('Active pitches: C4, E4');
    expect(spectrumAriaLabel(bars, 'Playing: C4 E4')).toBe('Playing: C4 E4');
    expect(spectrumAriaLabel([])).toBe('No active pitches');
    expect(spectrumAriaLabel([], undefined, 'Nothing')).toBe('Nothing');
  });

  // Centres of C4 E4 G4 C5 on tracks of a phone, the default window and a wide one; Hz captions
  // of 40 px ("262 Hz"), names of 18 px.
  it.each([
    { track: 360, width: 40, kept: [true, false, false, true] },
    { track: 800, width: 40, kept: [true, false, true, true] },
    { track: 2400, width: 40, kept: [true, true, true, true] },
    { track: 360, width: 18, kept: [true, false, true, false] },
    { track: 800, width: 18, kept: [true, true, true, true] }
  ])('drops captions that would touch a kept neighbour ($track px, $width px)', ({ track, width, kept }) => {
    const centres = spectrumBars([60, 64, 67, 72]).map((b) => (b.leftPercent / 100) * track);
    const widths = centres.map(() => width);
    expect(keptCaptions(centres, widths)).toEqual(kept);
    // Whatever is kept, no two kept boxes overlap.
    const boxes = centres.filter((_, i) => kept[i]).map((c) => [c - width / 2, c + width / 2]);
    for (let i = 1; i < boxes.length; i++) expect(boxes[i][0]).toBeGreaterThanOrEqual(boxes[i - 1][1]);
  });
});
