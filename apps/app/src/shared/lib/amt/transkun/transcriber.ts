// Whole-recording transcription: overlapping 16-second segments, each taken through features,
// the main network, the interval decoder and the heads, merged per pitch as they come.
import {
  buildSegmentEvents,
  mergeSegment,
  resolveOverlapping,
  transkunNotesToSamples,
  transkunPedalEvents,
  type TranskunHeadsRun,
  type TranskunNote,
  type TranskunPedalEvent,
  type TranskunProgress,
  type TranskunSampleNote,
  type TranskunStage
} from './events';
import { MelFeatureExtractor } from './mel';
import { transkunGeometry, type TranskunBuffers, type TranskunGeometry } from './params';
import { decodeSemiCrf } from './semi-crf';

export interface TranskunMainRun {
  run(
    features: Float32Array,
    nFrame: number,
    nMels: number,
    nWindows: number
  ): Promise<{ s: ArrayLike<number>; ctx: ArrayLike<number>; t: number }>;
}

export interface TranskunHeadsRunner {
  run: TranskunHeadsRun;
}

export interface TranskunResult {
  notes: TranskunSampleNote[];
  pedal: TranskunPedalEvent[];
  noteCount: number;
}

export class TranskunTranscriber {
  readonly buffers: TranskunBuffers;
  readonly geometry: TranskunGeometry;
  readonly #main: TranskunMainRun;
  readonly #heads: TranskunHeadsRunner;
  readonly #mel: MelFeatureExtractor;

  constructor(buffers: TranskunBuffers, main: TranskunMainRun, heads: TranskunHeadsRunner) {
    this.buffers = buffers;
    this.geometry = transkunGeometry(buffers.params);
    this.#main = main;
    this.#heads = heads;
    this.#mel = new MelFeatureExtractor(buffers);
  }

  /** Per-pitch event lists of every segment, merged, in first-use order of the pitches. */
  async decodeAllSegments(
    samples: Float32Array,
    onProgress: (p: TranskunProgress) => void
  ): Promise<Map<number, TranskunNote[]>> {
    const { params, symbols } = this.buffers;
    const g = this.geometry;
    const padded = new Float32Array(g.padSamples * 2 + samples.length);
    padded.set(samples, g.padSamples);
    const A = padded.length;
    const startFrames = new Int32Array(params.nSymbols).fill(g.startFrameIdx);
    const total = Math.max(1, Math.ceil(A / g.stepSamples));
    const lists = new Map<number, TranskunNote[]>();
    const segment = new Float32Array(g.segmentSamples);
    let done = 0;
    const report = (stage: TranskunStage) => onProgress({ segmentsDone: done, segmentsTotal: total, stage });
    const runHeads: TranskunHeadsRun = (attr, n) => this.#heads.run(attr, n);
    for (let s = 0; s < A; s += g.stepSamples) {
      segment.fill(0);
      segment.set(padded.subarray(s, Math.min(s + g.segmentSamples, A)));
      const offset = s / params.fs - (params.segmentSizeSeconds - params.segmentHopSeconds);
      report('mel');
      const { features, nFrame } = this.#mel.compute(segment);
      report('onnx');
      const { s: score, ctx, t } = await this.#main.run(features, nFrame, params.nMels, params.nWindows);
      report('viterbi');
      const intervals = decodeSemiCrf(score, t, params.nSymbols, startFrames);
      report('heads');
      const events = await buildSegmentEvents(intervals, ctx, t, offset, startFrames, symbols, g, runHeads);
      report('merge');
      mergeSegment(lists, events);
      done += 1;
      report('merge');
    }
    return lists;
  }

  async transcribe(samples: Float32Array, onProgress: (p: TranskunProgress) => void): Promise<TranskunResult> {
    const lists = await this.decodeAllSegments(samples, onProgress);
    const closed: TranskunNote[] = [];
    for (const list of lists.values()) {
      if (list.length > 0) list[list.length - 1].hasOffset = true;
      for (const ev of list) if (ev.hasOffset) closed.push(ev);
    }
    const resolved = resolveOverlapping(closed);
    const fs = this.buffers.params.fs;
    return {
      notes: transkunNotesToSamples(resolved, fs),
      pedal: transkunPedalEvents(resolved, fs),
      noteCount: resolved.filter((e) => e.pitch > 0).length
    };
  }
}
