// Forward FFT of real input, radix 2, double precision, no scaling. The permutation and the
// twiddle tables are built once, so one object serves every frame of a transcription.
export class Radix2Fft {
  readonly n: number;
  readonly re: Float64Array;
  readonly im: Float64Array;
  readonly #perm: Uint32Array;
  /** Per stage (L = 2, 4, ..., n) the cos and sin of -2 pi u / L for u < L / 2. */
  readonly #cos: Float64Array[] = [];
  readonly #sin: Float64Array[] = [];

  constructor(n: number) {
    if (!Number.isInteger(n) || n <= 0 || (n & (n - 1)) !== 0) {
      throw new Error(`FFT length must be a positive power of two, got ${n}.`);
    }
    this.n = n;
    this.re = new Float64Array(n);
    this.im = new Float64Array(n);
    const perm = new Uint32Array(n);
    let a = 0;
    for (let r = 1; r < n; r++) {
      let i = n >> 1;
      while (a & i) {
        a &= ~i;
        i >>= 1;
      }
      a |= i;
      perm[r] = a;
    }
    this.#perm = perm;
    for (let len = 2; len <= n; len <<= 1) {
      const h = len >> 1;
      const c = new Float64Array(h);
      const s = new Float64Array(h);
      for (let u = 0; u < h; u++) {
        c[u] = Math.cos((-2 * Math.PI * u) / len);
        s[u] = Math.sin((-2 * Math.PI * u) / len);
      }
      this.#cos.push(c);
      this.#sin.push(s);
    }
  }

  forwardReal(input: ArrayLike<number>): void {
    const { n, re, im } = this;
    const perm = this.#perm;
    for (let k = 0; k < n; k++) {
      re[k] = input[perm[k]];
      im[k] = 0;
    }
    for (let stage = 0, len = 2; len <= n; stage++, len <<= 1) {
      const h = len >> 1;
      const cos = this.#cos[stage];
      const sin = this.#sin[stage];
      for (let f = 0; f < n; f += len) {
        for (let u = 0; u < h; u++) {
          const lo = f + u;
          const hi = lo + h;
          const p = re[hi];
          const q = im[hi];
          const A = p * cos[u] - q * sin[u];
          const B = p * sin[u] + q * cos[u];
          const a0 = re[lo];
          const b0 = im[lo];
          re[lo] = a0 + A;
          im[lo] = b0 + B;
          re[hi] = a0 - A;
          im[hi] = b0 - B;
        }
      }
    }
  }
}
