// Opening the piece that was open last (back to the library, then its row again) hands back the
// piece already read, and what is worked out once per piece (hands, phrases) is kept with it: a
// large piece is neither parsed nor segmented again on each opening, which left megabytes of
// garbage per opening for the engine to collect. One piece is kept; reading another drops it.
import { parseMidiPiece, type Piece } from './piece';

let last: { bytes: Uint8Array; piece: Piece } | null = null;

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** `parseMidiPiece`, giving back the last piece read when the bytes are the same. */
export function readPieceReusing(bytes: Uint8Array): Piece {
  if (last && sameBytes(last.bytes, bytes)) return last.piece;
  last = null;
  const piece = parseMidiPiece(bytes);
  last = { bytes: bytes.slice(), piece };
  return piece;
}

/** `work` done once per piece: its answer lives as long as the piece. */
export function perPiece<T>(work: (piece: Piece) => T): (piece: Piece) => T {
  const answers = new WeakMap<Piece, T>();
  return (piece) => {
    if (answers.has(piece)) return answers.get(piece) as T;
    const answer = work(piece);
    answers.set(piece, answer);
    return answer;
  };
}
