import { describe, expect, it } from 'vitest';
import { uniqueBy } from './unique';

describe('uniqueBy', () => {
  it('keeps the first item of each key, in order', () => {
    const rows = [
      { k: 'a', n: 1 },
      { k: 'b', n: 2 },
      { k: 'a', n: 3 },
      { k: 'c', n: 4 },
      { k: 'b', n: 5 }
    ];
    expect(uniqueBy(rows, (r) => r.k).map((r) => r.n)).toEqual([1, 2, 4]);
  });
});
