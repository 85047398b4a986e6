// Keyboard layout shared by the on-screen keyboard and the falling-notes roll, so that every
// note of the roll falls exactly onto its key. Positions are fractions of the keyboard width.
import { pitchName } from '../music';

/** The 88-key range of every keyboard, roll and spectrum. */
export const DEFAULT_START_NOTE = 21;
export const DEFAULT_END_NOTE = 108;

const WHITE_CLASSES = new Set([0, 2, 4, 5, 7, 9, 11]);

function pitchClass(midi: number): number {
  return ((midi % 12) + 12) % 12;
}

export function isWhiteKey(midi: number): boolean {
  return WHITE_CLASSES.has(pitchClass(midi));
}

export function isBlackKey(midi: number): boolean {
  return !isWhiteKey(midi);
}

export interface WhiteKey {
  midi: number;
  color: 'white';
}

export interface BlackKey {
  midi: number;
  color: 'black';
  leftFraction: number;
}

export interface KeyboardLayout {
  start: number;
  end: number;
  whiteKeys: WhiteKey[];
  whiteCount: number;
  blackKeys: BlackKey[];
  /** Index of each white pitch in `whiteKeys`, and the black keys by pitch. */
  whiteIndex: Map<number, number>;
  blackByMidi: Map<number, BlackKey>;
}

/** Share of a white key's width that a black key reaches left of the boundary it sits on. */
const BLACK_OFFSET = 0.3;
const BLACK_WIDTH = 0.6;

/** The keys from min(a, b) to max(a, b) inclusive. */
export function buildKeyboardLayout(a: number, b: number): KeyboardLayout {
  const start = Math.min(a, b);
  const end = Math.max(a, b);
  const whiteKeys: WhiteKey[] = [];
  for (let m = start; m <= end; m++) if (isWhiteKey(m)) whiteKeys.push({ midi: m, color: 'white' });
  const whiteCount = whiteKeys.length;
  const whiteIndex = new Map(whiteKeys.map((k, i) => [k.midi, i]));
  const blackKeys: BlackKey[] = [];
  let whitesBelow = 0;
  for (let m = start; m <= end; m++) {
    if (isWhiteKey(m)) whitesBelow++;
    else
      blackKeys.push({
        midi: m,
        color: 'black',
        leftFraction: whiteCount > 0 ? (whitesBelow - BLACK_OFFSET) / whiteCount : 0
      });
  }
  return {
    start,
    end,
    whiteKeys,
    whiteCount,
    blackKeys,
    whiteIndex,
    blackByMidi: new Map(blackKeys.map((k) => [k.midi, k]))
  };
}

export interface KeyGeometry {
  left: number;
  width: number;
}

/** Where a key sits, as fractions of the keyboard width; null when it is not drawn. */
export function keyGeometry(midi: number, layout: KeyboardLayout): KeyGeometry | null {
  if (layout.whiteCount === 0) return null;
  const white = layout.whiteIndex.get(midi);
  if (white !== undefined) return { left: white / layout.whiteCount, width: 1 / layout.whiteCount };
  const black = layout.blackByMidi.get(midi);
  if (black) return { left: black.leftFraction, width: BLACK_WIDTH / layout.whiteCount };
  return null;
}

export interface KeyElementMode {
  element: 'div' | 'button';
  interactive: boolean;
  named: boolean;
}

export function keyElementMode(decorative: boolean): KeyElementMode {
  return decorative
    ? { element: 'div', interactive: false, named: false }
    : { element: 'button', interactive: true, named: true };
}

/** The caption of a C key ("C4" for 60); null for every other key. */
/** A key's name for speech: note and octave, as C4 or C♯4. */
export function keyName(midi: number): string {
  return pitchName(midi).replace('#', '♯');
}

export function cKeyCaption(midi: number): string | null {
  return pitchClass(midi) === 0 ? `C${Math.floor(midi / 12) - 1}` : null;
}

/** The key that takes the keyboard's one tab stop at first: middle C, or the nearest end. */
export function homeKey(layout: Pick<KeyboardLayout, 'start' | 'end'>): number {
  return Math.min(layout.end, Math.max(layout.start, 60));
}

/** Where an arrow, Home or End key moves the focus from `midi`; null for any other key. */
export function steppedKey(key: string, midi: number, layout: Pick<KeyboardLayout, 'start' | 'end'>): number | null {
  switch (key) {
    case 'ArrowRight':
    case 'ArrowUp':
      return Math.min(layout.end, midi + 1);
    case 'ArrowLeft':
    case 'ArrowDown':
      return Math.max(layout.start, midi - 1);
    case 'Home':
      return layout.start;
    case 'End':
      return layout.end;
    default:
      return null;
  }
}
