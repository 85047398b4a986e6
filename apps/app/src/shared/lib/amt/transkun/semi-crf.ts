// Best path through the interval scores of one segment, per symbol: a backward pass over the
// frames keeps the best total from every frame on, then a trace from each symbol's start frame
// lists the chosen intervals. Ties keep "no interval"; among intervals the earliest end wins.

export interface TranskunInterval {
  begin: number;
  end: number;
}

/** score(i, j, k) is the score of an interval ending at frame i and beginning at frame j. */
export function decodeSemiCrf(
  score: ArrayLike<number>,
  T: number,
  N: number,
  startFrames: ArrayLike<number> | null
): TranskunInterval[][] {
  if (!(T > 0)) throw new Error(`T must be positive, got ${T}.`);
  if (score.length !== T * T * N) {
    throw new Error(`score has ${score.length} elements, expected ${T * T * N} for [${T}, ${T}, ${N}].`);
  }
  const at = (i: number, j: number, k: number) => score[(i * T + j) * N + k];
  const V = new Float32Array(T * N);
  const P = new Int32Array(Math.max(T - 1, 0) * N);
  for (let k = 0; k < N; k++) V[(T - 1) * N + k] = Math.max(at(T - 1, T - 1, k), 0);
  for (let t = T - 2; t >= 0; t--) {
    for (let k = 0; k < N; k++) {
      let best = V[(t + 1) * N + k];
      let choice = 0;
      for (let e = t + 1; e < T; e++) {
        const candidate = V[e * N + k] + at(e, t, k);
        if (candidate > best) {
          best = candidate;
          choice = e - t;
        }
      }
      P[t * N + k] = choice - 1;
      V[t * N + k] = best + Math.max(at(t, t, k), 0);
    }
  }
  const out: TranskunInterval[][] = [];
  for (let k = 0; k < N; k++) {
    const list: TranskunInterval[] = [];
    let t = startFrames ? startFrames[k] : 0;
    while (t < T - 1) {
      if (at(t, t, k) > 0) list.push({ begin: t, end: t });
      const c = P[t * N + k];
      if (c < 0) {
        t += 1;
      } else {
        list.push({ begin: t, end: t + c + 1 });
        t = t + c + 1;
      }
    }
    if (at(T - 1, T - 1, k) > 0) list.push({ begin: T - 1, end: T - 1 });
    out.push(list);
  }
  return out;
}
