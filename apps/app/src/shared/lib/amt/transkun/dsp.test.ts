import { describe, expect, it } from 'vitest';
import { Radix2Fft } from './fft';
import reference from './fixtures/mel-reference.json';
import { MelFeatureExtractor } from './mel';
import { parseTranskunBuffers, transkunGeometry, TRANSKUN_DEFAULT_PARAMS } from './params';

function floatsBuffer(values: number[]): ArrayBuffer {
  return new Float32Array(values).buffer;
}

describe('Radix2Fft', () => {
  it('equals a naive DFT for every power of two up to 1024', () => {
    for (let n = 1; n <= 1024; n *= 2) {
      const x = Array.from({ length: n }, (_, i) => Math.sin(i * 1.3) + ((i * 7919) % 13) / 13 - 0.5);
      const fft = new Radix2Fft(n);
      fft.forwardReal(x);
      for (let k = 0; k < n; k++) {
        let re = 0;
        let im = 0;
        for (let t = 0; t < n; t++) {
          re += x[t] * Math.cos((-2 * Math.PI * k * t) / n);
          im += x[t] * Math.sin((-2 * Math.PI * k * t) / n);
        }
        expect(fft.re[k]).toBeCloseTo(re, 8);
        expect(fft.im[k]).toBeCloseTo(im, 8);
      }
    }
  });

  it('is reusable: a second input leaves nothing of the first', () => {
    const fft = new Radix2Fft(8);
    fft.forwardReal([1, 2, 3, 4, 5, 6, 7, 8]);
    fft.forwardReal([1, 0, 0, 0, 0, 0, 0, 0]);
    expect(Array.from(fft.re)).toEqual(new Array(8).fill(1));
    expect(Array.from(fft.im).every((v) => Math.abs(v) < 1e-15)).toBe(true);
  });

  it.each([0, 3, 12, -4, 2.5])('refuses length %s', (n) => {
    expect(() => new Radix2Fft(n)).toThrow(`FFT length must be a positive power of two, got ${n}.`);
  });
});

describe('MelFeatureExtractor', () => {
  it('matches the NumPy reference', () => {
    const b = parseTranskunBuffers({
      paramsJson: JSON.stringify(reference.params),
      freq2mels: floatsBuffer(reference.freq2mels),
      windows: floatsBuffer(reference.windows),
      symbols: new Int32Array(90).buffer
    });
    expect(Array.from(b.melFirst)).toEqual([0, 2, 0]);
    expect(Array.from(b.melLast)).toEqual([8, 8, -1]);
    const { features, nFrame } = new MelFeatureExtractor(b).compute(Float32Array.from(reference.samples));
    expect(nFrame).toBe(reference.nFrame);
    expect(features.length).toBe(reference.features.length);
    reference.features.forEach((want, i) => expect(features[i]).toBeCloseTo(want, 5));
  });
});

describe('parseTranskunBuffers', () => {
  const d = TRANSKUN_DEFAULT_PARAMS;
  const sizes = {
    freq2mels: d.rfftBins * d.nMels * 4,
    windows: d.nWindows * d.windowSize * 4,
    symbols: d.nSymbols * 4
  };
  const raw = (over: Partial<Record<keyof typeof sizes, number>> = {}, paramsJson = '{}') => ({
    paramsJson,
    freq2mels: new ArrayBuffer(over.freq2mels ?? sizes.freq2mels),
    windows: new ArrayBuffer(over.windows ?? sizes.windows),
    symbols: new ArrayBuffer(over.symbols ?? sizes.symbols)
  });

  it('takes the standard table sizes and reads little-endian values', () => {
    expect(sizes).toEqual({ freq2mels: 1876884, windows: 98304, symbols: 360 });
    const r = raw();
    new DataView(r.symbols).setInt32(4, -64, true);
    new DataView(r.freq2mels).setFloat32((5 * d.nMels + 1) * 4, 0.5, true);
    const b = parseTranskunBuffers(r);
    expect(b.symbols[1]).toBe(-64);
    expect(b.windows).toHaveLength(6);
    expect([b.melFirst[1], b.melLast[1], b.melFirst[0], b.melLast[0]]).toEqual([5, 5, 0, -1]);
  });

  it.each([
    ['not JSON', raw({}, '{nope')],
    ['nMels 128 with the standard filter table', raw({}, '{"nMels": 128}')],
    ['a short filter table', raw({ freq2mels: sizes.freq2mels - 4 })],
    ['a long window table', raw({ windows: sizes.windows + 4 })],
    ['a symbol table one entry short', raw({ symbols: 356 })]
  ])('fails on %s with the engine error', (_, r) => {
    expect(() => parseTranskunBuffers(r)).toThrow('youtube:amt_engine');
  });

  it('derives the segment geometry of the default parameters', () => {
    expect(transkunGeometry(TRANSKUN_DEFAULT_PARAMS)).toEqual({
      frameSeconds: 1024 / 44100,
      padSamples: 352800,
      startFrameIdx: 344,
      stepSamples: 353280,
      stepFrames: 345,
      segmentSamples: 705600,
      lastFrameIdx: 689
    });
  });
});
