import { describe, expect, it, vi } from 'vitest';
import { off, on, smf, track } from './fixtures/smf-builder';
import { perPiece, readPieceReusing } from './reuse';

const fileOf = (key: number) => smf([track([on(0, key), off(480, key)])]);

describe('readPieceReusing', () => {
  it('gives back the piece read last for the same bytes and keeps only that one', () => {
    const a = fileOf(60);
    const b = fileOf(62);
    const first = readPieceReusing(a);
    expect(first.notes.map((n) => n.pitch)).toEqual([60]);
    // A fresh copy of the same bytes (each opening decodes its own) is the same piece.
    expect(readPieceReusing(Uint8Array.from(a))).toBe(first);

    const other = readPieceReusing(b);
    expect(other.notes.map((n) => n.pitch)).toEqual([62]);
    // Reading another piece dropped the first: it is read afresh.
    const again = readPieceReusing(a);
    expect(again).not.toBe(first);
    expect(again).toEqual(first);
  });

  it('is not fooled by the caller changing its bytes afterwards', () => {
    const bytes = fileOf(64);
    const piece = readPieceReusing(bytes);
    const keyAt = bytes.indexOf(64);
    bytes[keyAt] = 65;
    bytes[bytes.indexOf(64, keyAt + 1)] = 65;
    const changed = readPieceReusing(bytes);
    expect(changed).not.toBe(piece);
    expect(changed.notes.map((n) => n.pitch)).toEqual([65]);
  });

  it('keeps nothing from bytes it cannot read', () => {
    const bad = Uint8Array.from([1, 2, 3, 4]);
    expect(() => readPieceReusing(bad)).toThrow();
    expect(() => readPieceReusing(bad)).toThrow();
  });
});

describe('perPiece', () => {
  it('works once per piece and again for another piece', () => {
    const work = vi.fn((piece: { notes: unknown[] }) => ({ count: piece.notes.length }));
    const once = perPiece(work);
    const a = readPieceReusing(fileOf(48));
    const first = once(a);
    expect(once(readPieceReusing(fileOf(48)))).toBe(first);
    expect(work).toHaveBeenCalledTimes(1);
    once(readPieceReusing(fileOf(50)));
    expect(work).toHaveBeenCalledTimes(2);
  });
});
