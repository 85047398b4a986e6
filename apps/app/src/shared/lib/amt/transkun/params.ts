// Transkun model parameters, the tables that come with the model and the segment geometry
// derived from them. Everything here is plain data; the engine builds it once.
import { amtEngineError } from './errors';

/** The model's files, in the order the engine reads them. */
export const TRANSKUN_FILE_NAMES = [
  'transkun.onnx',
  'transkun-heads.onnx',
  'freq2mels.f32',
  'windows.f32',
  'symbols.i32',
  'params.json'
] as const;
export type TranskunFileName = (typeof TRANSKUN_FILE_NAMES)[number];

export interface TranskunParams {
  fs: number;
  windowSize: number;
  hopSize: number;
  nMels: number;
  nWindows: number;
  eps: number;
  fMin: number;
  fMax: number;
  rfftBins: number;
  segmentSizeSeconds: number;
  segmentHopSeconds: number;
  nSymbols: number;
}

export const TRANSKUN_DEFAULT_PARAMS: Readonly<TranskunParams> = Object.freeze({
  fs: 44100,
  windowSize: 4096,
  hopSize: 1024,
  nMels: 229,
  nWindows: 6,
  eps: 1e-5,
  fMin: 30,
  fMax: 8000,
  rfftBins: 2049,
  segmentSizeSeconds: 16,
  segmentHopSeconds: 8,
  nSymbols: 90
});

export const TRANSKUN_CTX_WIDTH = 256;
export const TRANSKUN_ATTR_WIDTH = 3 * TRANSKUN_CTX_WIDTH;
export const TRANSKUN_VELOCITY_BINS = 128;
export const TRANSKUN_SUSTAIN_SYMBOL = -64;
export const TRANSKUN_SOFT_PEDAL_SYMBOL = -67;
export const TRANSKUN_LOWEST_PITCH = 21;
export const TRANSKUN_HIGHEST_PITCH = 108;

export interface TranskunBuffers {
  params: TranskunParams;
  /** rfftBins x nMels, bin-major. */
  freq2mels: Float32Array;
  windows: Float32Array[];
  symbols: Int32Array;
  /** Per mel band the first and last bin with a non-zero weight (0 and -1 for an empty band). */
  melFirst: Int32Array;
  melLast: Int32Array;
}

export interface TranskunRawBuffers {
  paramsJson: string;
  freq2mels: ArrayBuffer;
  windows: ArrayBuffer;
  symbols: ArrayBuffer;
}

function littleEndianFloats(buffer: ArrayBuffer): Float32Array {
  const view = new DataView(buffer);
  const out = new Float32Array(buffer.byteLength >> 2);
  for (let i = 0; i < out.length; i++) out[i] = view.getFloat32(i * 4, true);
  return out;
}

function littleEndianInts(buffer: ArrayBuffer): Int32Array {
  const view = new DataView(buffer);
  const out = new Int32Array(buffer.byteLength >> 2);
  for (let i = 0; i < out.length; i++) out[i] = view.getInt32(i * 4, true);
  return out;
}

function parseParams(text: string): TranskunParams {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw amtEngineError();
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) throw amtEngineError();
  return { ...TRANSKUN_DEFAULT_PARAMS, ...(parsed as Partial<TranskunParams>) };
}

export function parseTranskunBuffers(raw: TranskunRawBuffers): TranskunBuffers {
  const params = parseParams(raw.paramsJson);
  const { rfftBins, nMels, nWindows, windowSize, nSymbols } = params;
  if (
    raw.freq2mels.byteLength !== rfftBins * nMels * 4 ||
    raw.windows.byteLength !== nWindows * windowSize * 4 ||
    raw.symbols.byteLength !== nSymbols * 4
  ) {
    throw amtEngineError();
  }
  const freq2mels = littleEndianFloats(raw.freq2mels);
  const allWindows = littleEndianFloats(raw.windows);
  const windows: Float32Array[] = [];
  for (let k = 0; k < nWindows; k++) windows.push(allWindows.subarray(k * windowSize, (k + 1) * windowSize));
  const melFirst = new Int32Array(nMels);
  const melLast = new Int32Array(nMels).fill(-1);
  for (let m = 0; m < nMels; m++) {
    let first = -1;
    for (let b = 0; b < rfftBins; b++) {
      if (freq2mels[b * nMels + m] !== 0) {
        if (first < 0) first = b;
        melLast[m] = b;
      }
    }
    melFirst[m] = first < 0 ? 0 : first;
  }
  return { params, freq2mels, windows, symbols: littleEndianInts(raw.symbols), melFirst, melLast };
}

/** Segment layout in samples and frames, derived from the parameters. */
export interface TranskunGeometry {
  frameSeconds: number;
  padSamples: number;
  startFrameIdx: number;
  stepSamples: number;
  stepFrames: number;
  segmentSamples: number;
  lastFrameIdx: number;
}

export function transkunGeometry(p: TranskunParams): TranskunGeometry {
  const pad = p.segmentSizeSeconds - p.segmentHopSeconds;
  const stepFrames = Math.ceil((p.segmentHopSeconds * p.fs) / p.hopSize);
  const segmentSamples = Math.ceil(p.segmentSizeSeconds * p.fs);
  return {
    frameSeconds: p.hopSize / p.fs,
    padSamples: Math.ceil(pad * p.fs),
    startFrameIdx: Math.floor((pad * p.fs) / p.hopSize),
    stepSamples: stepFrames * p.hopSize,
    stepFrames,
    segmentSamples,
    lastFrameIdx: Math.round(segmentSamples / p.hopSize)
  };
}
