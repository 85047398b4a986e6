// Log-mel features of a whole segment: the signal is normalised over all frame samples, every
// frame is taken through each analysis window, and each band sums only its non-zero bins.
import { Radix2Fft } from './fft';
import type { TranskunBuffers } from './params';

export class MelFeatureExtractor {
  readonly #b: TranskunBuffers;
  readonly #fft: Radix2Fft;
  readonly #frame: Float64Array;
  readonly #power: Float64Array;

  constructor(buffers: TranskunBuffers) {
    this.#b = buffers;
    this.#fft = new Radix2Fft(buffers.params.windowSize);
    this.#frame = new Float64Array(buffers.params.windowSize);
    this.#power = new Float64Array(buffers.params.rfftBins);
  }

  compute(samples: ArrayLike<number>): { features: Float32Array; nFrame: number } {
    const { params, windows, freq2mels, melFirst, melLast } = this.#b;
    const { windowSize: win, hopSize: hop, nMels, nWindows: W, eps, rfftBins } = params;
    const n = samples.length;
    const nFrame = Math.ceil(n / hop) + 1;
    const x = new Float64Array((nFrame - 1) * hop + win);
    const half = win >> 1;
    for (let i = 0; i < n; i++) x[half + i] = samples[i];

    // Each frame counts its own samples, so an overlapped sample weighs once per frame.
    let sum = 0;
    for (let t = 0; t < nFrame; t++) {
      const o = t * hop;
      for (let j = 0; j < win; j++) sum += x[o + j];
    }
    const count = nFrame * win;
    const mean = sum / count;
    let sq = 0;
    for (let t = 0; t < nFrame; t++) {
      const o = t * hop;
      for (let j = 0; j < win; j++) {
        const d = x[o + j] - mean;
        sq += d * d;
      }
    }
    const scale = 1 / (Math.sqrt(sq / (count - 1)) + 1e-8);

    const features = new Float32Array(nFrame * nMels * W);
    const fft = this.#fft;
    const frame = this.#frame;
    const power = this.#power;
    const logEps = Math.log(eps);
    for (let t = 0; t < nFrame; t++) {
      const o = t * hop;
      for (let k = 0; k < W; k++) {
        const w = windows[k];
        for (let j = 0; j < win; j++) frame[j] = (x[o + j] - mean) * scale * w[j];
        fft.forwardReal(frame);
        for (let b = 0; b < rfftBins; b++) power[b] = (fft.re[b] * fft.re[b] + fft.im[b] * fft.im[b]) / win;
        for (let m = 0; m < nMels; m++) {
          let e = 0;
          for (let b = melFirst[m], last = melLast[m]; b <= last; b++) e += power[b] * freq2mels[b * nMels + m];
          features[(t * nMels + m) * W + k] = (Math.log(e + eps) - logEps) / -logEps;
        }
      }
    }
    return { features, nFrame };
  }
}
