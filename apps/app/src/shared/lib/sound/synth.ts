// Sound maths shared by the page engines: the additive piano wave, its envelope, note rendering
// and the 16-bit mono WAV file the html engine plays.
import { midiToFrequency } from '../music';
import { RENDER_RELEASE_SECONDS, SYNTH_ATTACK_SECONDS, SYNTH_SAMPLE_RATE } from './constants';

export { midiToFrequency };

export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** Volume 0..1; anything that is not a number counts as 0. */
export const clampUnit = (v: number): number => (Number.isFinite(v) ? clamp(v, 0, 1) : 0);

const TAU = 2 * Math.PI;

export function pianoWaveSample(f: number, t: number): number {
  return (
    0.72 * Math.sin(TAU * f * t) +
    0.18 * Math.sin(TAU * 2 * f * t) +
    0.07 * Math.sin(TAU * 3 * f * t) +
    0.03 * Math.sin(TAU * 4 * f * t)
  );
}

/** Envelope of sample i of n, with a attack and r release samples. */
export function noteEnvelope(i: number, n: number, a: number, r: number): number {
  let e = 1;
  if (i < a) e = 0.5 - 0.5 * Math.cos((Math.PI * i) / Math.max(1, a));
  const k = n - 1 - i;
  if (k < r) e *= 0.5 - 0.5 * Math.cos((Math.PI * k) / Math.max(1, r));
  return e * (0.62 + 0.38 * Math.exp((-0.22 * i) / SYNTH_SAMPLE_RATE));
}

export const renderSampleCount = (seconds: number): number => Math.max(1, Math.floor(SYNTH_SAMPLE_RATE * seconds));
const ATTACK_SAMPLES = Math.floor(SYNTH_SAMPLE_RATE * SYNTH_ATTACK_SECONDS);
const RELEASE_SAMPLES = Math.floor(SYNTH_SAMPLE_RATE * RENDER_RELEASE_SECONDS);

/**
 * Renders samples [from, to) of a note of `out.length` samples into `out`, so a long note can be
 * rendered in pieces between other work.
 */
export function renderNoteRange(out: Float32Array, f: number, gain: number, from: number, to: number): void {
  const n = out.length;
  const end = Math.min(to, n);
  for (let i = from; i < end; i++) {
    out[i] = pianoWaveSample(f, i / SYNTH_SAMPLE_RATE) * noteEnvelope(i, n, ATTACK_SAMPLES, RELEASE_SAMPLES) * gain;
  }
}

export function renderNoteSamples(f: number, seconds: number, gain: number): Float32Array {
  const out = new Float32Array(renderSampleCount(seconds));
  renderNoteRange(out, f, gain, 0, out.length);
  return out;
}

export const WAV_HEADER_BYTES = 44;

function writeText(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

/** Writes samples [from, to) into a WAV buffer made by `encodeWav16Mono`'s layout. */
export function writeWavSamples(view: DataView, samples: Float32Array, from: number, to: number): void {
  const end = Math.min(to, samples.length);
  for (let i = from; i < end; i++) {
    const v = clamp(samples[i], -1, 1);
    view.setInt16(WAV_HEADER_BYTES + 2 * i, Math.trunc(v * 32767), true);
  }
}

/** A WAV buffer with its header written and room for `count` samples. */
export function wavBuffer(count: number): { buffer: ArrayBuffer; view: DataView } {
  const dataBytes = 2 * count;
  const buffer = new ArrayBuffer(WAV_HEADER_BYTES + dataBytes);
  const view = new DataView(buffer);
  writeText(view, 0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  writeText(view, 8, 'WAVE');
  writeText(view, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, SYNTH_SAMPLE_RATE, true);
  view.setUint32(28, SYNTH_SAMPLE_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeText(view, 36, 'data');
  view.setUint32(40, dataBytes, true);
  return { buffer, view };
}

/** 16-bit little-endian mono PCM at 44100 Hz. */
export function encodeWav16Mono(samples: Float32Array): ArrayBuffer {
  const { buffer, view } = wavBuffer(samples.length);
  writeWavSamples(view, samples, 0, samples.length);
  return buffer;
}
