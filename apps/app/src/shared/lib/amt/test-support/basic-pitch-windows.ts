// Network input windows for the Basic Pitch model tests: silence, a held tone, two notes over a
// hiss and noise (the same every run).
import { BASIC_PITCH_WINDOW } from '../basic-pitch-framing';

function window(sample: (i: number) => number): Float32Array {
  return Float32Array.from({ length: BASIC_PITCH_WINDOW }, (_, i) => sample(i));
}

export function basicPitchTestWindows(): [string, Float32Array][] {
  let seed = 7;
  const noise = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648 - 0.5) * 0.6;
  return [
    ['silence', window(() => 0)],
    ['a held A4', window((i) => 0.6 * Math.sin((2 * Math.PI * 440 * i) / 22050))],
    ['two notes over a hiss', window((i) => 0.4 * Math.sin(i * 0.03) * Math.sin(i * 0.001) + 0.08 * noise())],
    ['noise', window(noise)]
  ];
}
