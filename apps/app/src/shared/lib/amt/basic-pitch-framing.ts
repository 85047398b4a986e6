// How audio is cut into the Basic Pitch network's fixed windows and how its outputs are stitched
// back: shared by both Basic Pitch engines.
import { AMT_ENGINE_ERROR } from './engine-error';
import { BASIC_PITCH_SAMPLE_RATE } from './engine-table';

export const BASIC_PITCH_HOP = 256;
export const BASIC_PITCH_FPS = Math.floor(BASIC_PITCH_SAMPLE_RATE / BASIC_PITCH_HOP); // 86
export const BASIC_PITCH_WINDOW = 2 * BASIC_PITCH_SAMPLE_RATE - BASIC_PITCH_HOP; // 43844
export const BASIC_PITCH_OVERLAP_FRAMES = 30;
export const BASIC_PITCH_EDGE_FRAMES = BASIC_PITCH_OVERLAP_FRAMES / 2; // 15
const OVERLAP_SAMPLES = BASIC_PITCH_OVERLAP_FRAMES * BASIC_PITCH_HOP; // 7680
export const BASIC_PITCH_STEP = BASIC_PITCH_WINDOW - OVERLAP_SAMPLES; // 36164
export const BASIC_PITCH_LEAD_IN = OVERLAP_SAMPLES / 2; // 3840
export const NOTE_ONSET_THRESHOLD = 0.25;
export const NOTE_FRAME_THRESHOLD = 0.25;
export const MIN_NOTE_FRAMES = 5;

/** Checks that the audio is what the network was trained on. */
export function requireMonoAt(audio: AudioBuffer, rate: number): void {
  if (audio.sampleRate !== rate || audio.numberOfChannels !== 1) throw new Error(AMT_ENGINE_ERROR);
}

/** Frames of output that belong to n samples of audio. */
export function basicPitchFrameCount(samples: number): number {
  return Math.floor(samples * (BASIC_PITCH_FPS / BASIC_PITCH_SAMPLE_RATE));
}

/** The network's input windows: the audio after the lead-in zeros, zero-padded at the end. */
export function frameBasicPitchAudio(samples: Float32Array): Float32Array[] {
  const length = BASIC_PITCH_LEAD_IN + samples.length;
  const windows: Float32Array[] = [];
  for (let start = 0; start < length; start += BASIC_PITCH_STEP) {
    const window = new Float32Array(BASIC_PITCH_WINDOW);
    // Window positions are in padded coordinates; the audio begins at the lead-in.
    const from = Math.max(0, start - BASIC_PITCH_LEAD_IN);
    const to = Math.min(samples.length, start + BASIC_PITCH_WINDOW - BASIC_PITCH_LEAD_IN);
    if (to > from) window.set(samples.subarray(from, to), from + BASIC_PITCH_LEAD_IN - start);
    windows.push(window);
  }
  return windows;
}

/** The rows of batch 0 without the edge frames: frames - 30 rows of bins values each. */
export function unwrapBasicPitchOutput(data: ArrayLike<number>, dims: readonly number[]): number[][] {
  if (dims.length !== 3) throw new Error('amt_bad_tensor_rank');
  const [, frames, bins] = dims;
  const rows: number[][] = [];
  for (let f = BASIC_PITCH_EDGE_FRAMES; f < frames - BASIC_PITCH_EDGE_FRAMES; f++) {
    const row = new Array<number>(bins);
    for (let b = 0; b < bins; b++) row[b] = data[f * bins + b];
    rows.push(row);
  }
  return rows;
}

/** One window's output rows (edge frames already dropped). */
export interface BasicPitchRows {
  frames: number[][];
  onsets: number[][];
  contours: number[][];
}

/**
 * Runs the network over the audio one window at a time and stitches the rows, capped at the
 * audio's frame count (the padding's rows are dropped; those windows still run). `runWindow` owns
 * its tensors and frees them before it answers, so one window's are alive at a time.
 */
export async function runBasicPitchWindows(
  samples: Float32Array,
  runWindow: (window: Float32Array) => Promise<BasicPitchRows>,
  onProgress: (fraction: number) => void
): Promise<BasicPitchRows> {
  const need = basicPitchFrameCount(samples.length);
  const windows = frameBasicPitchAudio(samples);
  const out: BasicPitchRows = { frames: [], onsets: [], contours: [] };
  let have = 0;
  for (let i = 0; i < windows.length; i++) {
    onProgress(i / windows.length);
    // A window holds the page thread; yield a task between windows so the progress is drawn.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const rows = await runWindow(windows[i]);
    if (have >= need) continue;
    const keep = Math.min(rows.frames.length, need - have);
    out.frames.push(...rows.frames.slice(0, keep));
    out.onsets.push(...rows.onsets.slice(0, keep));
    out.contours.push(...rows.contours.slice(0, keep));
    have += keep;
  }
  onProgress(1);
  return out;
}
