// From decoded intervals to notes: boundary and velocity read-outs of the heads network, the
// merge of overlapping segments per pitch, overlap clean-up, and the final note and pedal lists.
import {
  TRANSKUN_ATTR_WIDTH,
  TRANSKUN_CTX_WIDTH,
  TRANSKUN_HIGHEST_PITCH,
  TRANSKUN_LOWEST_PITCH,
  TRANSKUN_SOFT_PEDAL_SYMBOL,
  TRANSKUN_SUSTAIN_SYMBOL,
  TRANSKUN_VELOCITY_BINS,
  type TranskunGeometry
} from './params';
import type { TranskunInterval } from './semi-crf';
import type { AmtTranscription } from '$shared/lib/music';

export interface TranskunNote {
  pitch: number;
  start: number;
  end: number;
  hasOnset: boolean;
  hasOffset: boolean;
  velocity: number;
}

export type TranskunStage = 'mel' | 'onnx' | 'viterbi' | 'heads' | 'merge';

export interface TranskunProgress {
  segmentsDone: number;
  segmentsTotal: number;
  stage: TranskunStage;
}

export const TRANSKUN_STAGE_WEIGHTS: Readonly<Record<TranskunStage, number>> = Object.freeze({
  mel: 0,
  onnx: 0.2,
  viterbi: 0.45,
  heads: 0.7,
  merge: 0.9
});

export interface TranskunSampleNote {
  pitch: number;
  onset: number;
  duration: number;
  velocity: number;
}

export interface TranskunPedalEvent {
  controller: 64 | 67;
  kind: 'on' | 'off';
  sample: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Sub-frame shift of a boundary from its logit, in frames within [-0.5, 0.5]. */
export function refineBoundary(logit: number): number {
  const p = 1 / (1 + Math.exp(-logit));
  let x: number;
  if (p < 0.499 || p > 0.501) {
    x = p / (2 * p - 1) + 1 / (Math.log(1 - p) - Math.log(p));
  } else {
    const d = p - 0.5;
    x = 0.5 + (1 / 3 + (16 / 45) * d * d) * d;
  }
  return clamp((x - 0.5) / 0.99, -0.5, 0.5);
}

/** Argmax of one row of velocity logits (first maximum wins), as a MIDI velocity 1..127. */
export function velocityFromLogits(logits: ArrayLike<number>, row: number): number {
  const base = row * TRANSKUN_VELOCITY_BINS;
  let best = 0;
  for (let i = 1; i < TRANSKUN_VELOCITY_BINS; i++) if (logits[base + i] > logits[base + best]) best = i;
  return clamp(best, 1, 127);
}

export type TranskunHeadsRun = (
  attr: Float32Array,
  n: number
) => Promise<{ velLogits: ArrayLike<number>; ofRaw: ArrayLike<number> }>;

/**
 * Turns one segment's intervals into events in seconds of the whole audio; updates
 * `startFrames` so the next segment picks up where this one's last closed note ended.
 */
export async function buildSegmentEvents(
  intervals: TranskunInterval[][],
  ctx: ArrayLike<number>,
  T: number,
  segmentOffset: number,
  startFrames: Int32Array,
  symbols: Int32Array,
  geometry: TranskunGeometry,
  runHeads: TranskunHeadsRun
): Promise<TranskunNote[]> {
  let n = 0;
  for (const list of intervals) n += list.length;
  const C = TRANSKUN_CTX_WIDTH;
  const attr = new Float32Array(n * TRANSKUN_ATTR_WIDTH);
  let r = 0;
  intervals.forEach((list, k) => {
    for (const { begin, end } of list) {
      const row = r * TRANSKUN_ATTR_WIDTH;
      const b = (k * T + begin) * C;
      const e = (k * T + end) * C;
      for (let c = 0; c < C; c++) {
        attr[row + c] = ctx[b + c];
        attr[row + C + c] = ctx[e + c];
        attr[row + 2 * C + c] = ctx[b + c] * ctx[e + c];
      }
      r++;
    }
  });
  const { velLogits, ofRaw } = n > 0 ? await runHeads(attr, n) : { velLogits: [], ofRaw: [] };

  const events: TranskunNote[] = [];
  const dt = geometry.frameSeconds;
  r = 0;
  intervals.forEach((list, k) => {
    let prevEnd = 0;
    let lastOffsetFrame = 0;
    for (const { begin, end: endFrame } of list) {
      const velocity = velocityFromLogits(velLogits, r);
      const onsetShift = refineBoundary(ofRaw[r * 4]);
      const offsetShift = refineBoundary(ofRaw[r * 4 + 1]);
      const onsetFlag = ofRaw[r * 4 + 2] > 0;
      const offsetFlag = ofRaw[r * 4 + 3] > 0;
      const start = Math.max((begin + onsetShift) * dt, prevEnd);
      const end = Math.max((endFrame + offsetShift) * dt, start + 1e-8);
      prevEnd = end;
      const hasOffset = endFrame < geometry.lastFrameIdx || offsetFlag;
      if (hasOffset) lastOffsetFrame = endFrame;
      const absStart = Math.max(start + segmentOffset, 0);
      events.push({
        pitch: symbols[k],
        start: absStart,
        end: Math.max(end + segmentOffset, absStart),
        hasOnset: begin > 0 || onsetFlag,
        hasOffset,
        velocity
      });
      r++;
    }
    startFrames[k] = Math.max(lastOffsetFrame - geometry.stepFrames, 0);
  });
  return events.sort(byStartEndPitch);
}

export function byStartEndPitch(a: TranskunNote, b: TranskunNote): number {
  return a.start - b.start || a.end - b.end || a.pitch - b.pitch;
}

/** Takes a segment's sorted events into the per-pitch lists (insertion order of pitches kept). */
export function mergeSegment(lists: Map<number, TranskunNote[]>, events: TranskunNote[]): void {
  for (const ev of events) {
    let list = lists.get(ev.pitch);
    if (!list) {
      list = [];
      lists.set(ev.pitch, list);
    }
    const last = list[list.length - 1];
    if (last && ev.start < last.end) {
      if (ev.hasOnset) {
        list[list.length - 1] = ev;
      } else {
        last.end = Math.max(last.end, ev.end);
        last.hasOffset = ev.hasOffset;
      }
    } else if (ev.hasOnset) {
      list.push(ev);
    }
  }
}

/** Cuts a note where the next note of its pitch starts and drops what is left empty. */
export function resolveOverlapping(events: TranskunNote[]): TranskunNote[] {
  const sorted = events.map((e) => ({ ...e })).sort(byStartEndPitch);
  const previous = new Map<number, TranskunNote>();
  for (const ev of sorted) {
    const prev = previous.get(ev.pitch);
    if (prev && ev.start < prev.end) prev.end = ev.start;
    previous.set(ev.pitch, ev);
  }
  return sorted.filter((e) => e.start < e.end).sort(byStartEndPitch);
}

export function transkunNotesToSamples(events: TranskunNote[], fs: number): TranskunSampleNote[] {
  return events
    .filter((e) => e.pitch >= TRANSKUN_LOWEST_PITCH && e.pitch <= TRANSKUN_HIGHEST_PITCH)
    .map((e) => {
      const onset = Math.round(e.start * fs);
      return { pitch: e.pitch, onset, duration: Math.max(1, Math.round(e.end * fs) - onset), velocity: e.velocity };
    })
    .sort((a, b) => a.onset - b.onset || a.pitch - b.pitch);
}

export function transkunPedalEvents(events: TranskunNote[], fs: number): TranskunPedalEvent[] {
  const out: TranskunPedalEvent[] = [];
  for (const [code, controller] of [
    [TRANSKUN_SUSTAIN_SYMBOL, 64],
    [TRANSKUN_SOFT_PEDAL_SYMBOL, 67]
  ] as const) {
    const mine = events.filter((e) => e.pitch === code).sort((a, b) => a.start - b.start);
    for (const e of mine) {
      out.push({ controller, kind: 'on', sample: Math.round(e.start * fs) });
      out.push({ controller, kind: 'off', sample: Math.round(e.end * fs) });
    }
  }
  // Stable sort: same-sample order otherwise stays as pushed (sustain before soft pedal).
  return out.sort((a, b) => a.sample - b.sample || (a.kind === b.kind ? 0 : a.kind === 'on' ? -1 : 1));
}

export function transkunToAmtTranscription(
  notes: TranskunSampleNote[],
  pedal: TranskunPedalEvent[],
  fs: number
): AmtTranscription {
  const result: AmtTranscription = {
    notes: notes.map((n) => ({
      pitchMidi: n.pitch,
      startTimeSeconds: n.onset / fs,
      durationSeconds: n.duration / fs,
      amplitude: clamp(n.velocity / 127, 0.05, 1)
    }))
  };
  if (pedal.length > 0) {
    result.controls = pedal.map((p) => ({
      controller: p.controller,
      value: p.kind === 'on' ? 1 : 0,
      timeSeconds: p.sample / fs
    }));
  }
  return result;
}

export function transkunProgressFraction(p: TranskunProgress): number {
  if (!(p.segmentsTotal > 0)) return 0;
  return clamp((p.segmentsDone + TRANSKUN_STAGE_WEIGHTS[p.stage]) / p.segmentsTotal, 0, 1);
}
