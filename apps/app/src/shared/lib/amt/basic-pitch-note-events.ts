// Note events from Basic Pitch's frame and onset rows: the same events, in the same order and with
// the same float64 arithmetic, as the package's `outputToNotesPoly` with its defaults (onsets
// inferred from rising frames, no frequency limits, the "melodia" pass, energy tolerance 11).
// The package rescans the whole remaining-energy matrix for every note the melodia pass takes,
// which made post-processing as slow as the network on a busy minute of piano; here each row keeps
// its maximum and only the rows a note touched are looked at again. Pure and synchronous.

export interface BasicPitchNoteEvent {
  startFrame: number;
  durationFrames: number;
  pitchMidi: number;
  amplitude: number;
}

const MIDI_OFFSET = 21;
const BINS = 88;
const ENERGY_TOLERANCE = 11;

/** Row-major float64 copy of rows of `BINS` values. */
function toMatrix(rows: ArrayLike<number>[]): Float64Array {
  const out = new Float64Array(rows.length * BINS);
  rows.forEach((row, r) => {
    for (let c = 0; c < BINS; c++) out[r * BINS + c] = row[c];
  });
  return out;
}

/** Largest value, starting from 0 (the package's `globalMax`). */
function globalMax(m: Float64Array): number {
  let max = 0;
  for (let i = 0; i < m.length; i++) max = Math.max(max, m[i]);
  return max;
}

/** Onsets where frames rise more than the onset output says (the package's `getInferredOnsets`, two steps). */
function inferredOnsets(frames: Float64Array, onsets: Float64Array, n: number): Float64Array {
  const diff = new Float64Array(n * BINS);
  for (let r = 2; r < n; r++) {
    for (let c = 0; c < BINS; c++) {
      const i = r * BINS + c;
      const d1 = frames[i] - frames[i - BINS];
      const d2 = frames[i] - frames[i - 2 * BINS];
      diff[i] = Math.max(Math.min(d1, d2), 0);
    }
  }
  const onsetMax = globalMax(onsets);
  const diffMax = globalMax(diff);
  const out = new Float64Array(n * BINS);
  for (let i = 0; i < out.length; i++) out[i] = Math.max(onsets[i], (onsetMax * diff[i]) / diffMax);
  return out;
}

/** Note events, as the package's `outputToNotesPoly(frames, onsets, onsetThresh, frameThresh, minNoteLen)`. */
export function basicPitchNoteEvents(
  frameRows: ArrayLike<number>[],
  onsetRows: ArrayLike<number>[],
  onsetThresh: number,
  frameThresh: number,
  minNoteLen: number
): BasicPitchNoteEvent[] {
  const n = frameRows.length;
  if (n === 0) return [];
  const frames = toMatrix(frameRows);
  const onsets = inferredOnsets(frames, toMatrix(onsetRows), n);
  const energy = frames.slice();
  const amplitudeOf = (from: number, to: number, bin: number) => {
    let sum = 0;
    for (let r = from; r < to; r++) sum += frames[r * BINS + bin];
    return sum / (to - from);
  };
  const clear = (r: number, bin: number) => {
    const i = r * BINS + bin;
    energy[i] = 0;
    if (bin < BINS - 1) energy[i + 1] = 0;
    if (bin > 0) energy[i - 1] = 0;
  };

  // Onset peaks above the threshold, last frame first and high bins first within a frame.
  const events: BasicPitchNoteEvent[] = [];
  for (let start = n - 1; start >= 0; start--) {
    for (let bin = BINS - 1; bin >= 0; bin--) {
      const v = onsets[start * BINS + bin];
      const peak =
        (start === 0 || v > onsets[(start - 1) * BINS + bin]) &&
        (start === n - 1 || v > onsets[(start + 1) * BINS + bin]);
      if (!peak || !(v > onsetThresh) || start >= n - 1) continue;
      let i = start + 1;
      let k = 0;
      while (i < n - 1 && k < ENERGY_TOLERANCE) {
        k = energy[i * BINS + bin] < frameThresh ? k + 1 : 0;
        i += 1;
      }
      i -= k;
      if (i - start <= minNoteLen) continue;
      for (let j = start; j < i; j++) clear(j, bin);
      events.push({
        startFrame: start,
        durationFrames: i - start,
        pitchMidi: bin + MIDI_OFFSET,
        amplitude: amplitudeOf(start, i, bin)
      });
    }
  }

  // The melodia pass: the strongest energy left (first frame, last bin of that frame among equals)
  // grows into a note both ways until the energy stays low.
  const rowMax = new Float64Array(n);
  const rowArg = new Int32Array(n);
  const measureRow = (r: number) => {
    // The package's argMax: the last index holding the maximum.
    let arg = 0;
    for (let c = 1; c < BINS; c++) if (!(energy[r * BINS + arg] > energy[r * BINS + c])) arg = c;
    rowArg[r] = arg;
    rowMax[r] = energy[r * BINS + arg];
  };
  // A tournament over the rows: each node holds the row with the largest maximum below it, the
  // earlier row among equals, so the strongest frame is found without scanning every row.
  let size = 1;
  while (size < n) size *= 2;
  const tree = new Int32Array(2 * size).fill(-1);
  const better = (a: number, b: number) => (b < 0 || (a >= 0 && !(rowMax[b] > rowMax[a])) ? a : b);
  const update = (r: number) => {
    measureRow(r);
    for (let node = (r + size) >> 1; node >= 1; node >>= 1) tree[node] = better(tree[2 * node], tree[2 * node + 1]);
  };
  for (let r = 0; r < n; r++) {
    measureRow(r);
    tree[size + r] = r;
  }
  for (let node = size - 1; node >= 1; node--) tree[node] = better(tree[2 * node], tree[2 * node + 1]);
  for (;;) {
    const mid = tree[1];
    // The package's loop condition: the largest energy, counted from 0, above the threshold.
    if (!(Math.max(0, rowMax[mid]) > frameThresh)) break;
    // The package starts its search at frame 0, bin 0, and moves only on a strictly larger value.
    const bin = mid === 0 && energy[0] === rowMax[0] ? 0 : rowArg[mid];
    energy[mid * BINS + bin] = 0;
    let i = mid + 1;
    let k = 0;
    while (i < n - 1 && k < ENERGY_TOLERANCE) {
      k = energy[i * BINS + bin] < frameThresh ? k + 1 : 0;
      clear(i, bin);
      i += 1;
    }
    const last = i - 1;
    const end = i - 1 - k;
    i = mid - 1;
    k = 0;
    while (i > 0 && k < ENERGY_TOLERANCE) {
      k = energy[i * BINS + bin] < frameThresh ? k + 1 : 0;
      clear(i, bin);
      i -= 1;
    }
    const begin = i + 1 + k;
    for (let r = Math.min(i + 1, mid); r <= Math.max(last, mid); r++) update(r);
    if (end - begin <= minNoteLen) continue;
    events.push({
      startFrame: begin,
      durationFrames: end - begin,
      pitchMidi: bin + MIDI_OFFSET,
      amplitude: amplitudeOf(begin, end, bin)
    });
  }
  return events;
}
