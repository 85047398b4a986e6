// What the free-play screen derives from the held keys: the beauty meter and the hint keys.
import { consonanceScore, suggestConsonantNotes, type ConsonanceLevel } from '$shared/lib/music';

/** The instrument's pitches and the screen's, each once, instrument first. */
export function heldPitches(live: readonly number[], screen: readonly number[]): number[] {
  const out = [...live];
  for (const p of screen) if (!out.includes(p)) out.push(p);
  return out;
}

export interface FreePlayMeter {
  score: number;
  level: ConsonanceLevel;
  hints: number[];
}

export function freePlayMeter(held: readonly number[]): FreePlayMeter {
  const { score, level } = consonanceScore([...held]);
  return { score, level, hints: suggestConsonantNotes([...held]) };
}

/** The keys pressed on the screen: a press adds the pitch once, a release removes it. */
export function pressScreenKey(held: readonly number[], pitch: number): number[] {
  return held.includes(pitch) ? [...held] : [...held, pitch];
}

export function releaseScreenKey(held: readonly number[], pitch: number): number[] {
  return held.filter((p) => p !== pitch);
}
