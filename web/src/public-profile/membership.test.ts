import { describe, expect, it } from 'vitest';
import { batchRecords, membershipBatches } from './membership';

describe('membershipBatches', () => {
  it.each([
    [0, []],
    [1, [1]],
    [100, [100]],
    [101, [100, 1]],
    [250, [100, 100, 50]],
  ])('%i ids → batches of %j', (n, sizes) => {
    const ids = Array.from({ length: n }, (_, i) => `e${i}`);
    const batches = membershipBatches(ids);
    expect(batches.map((b) => b.length)).toEqual(sizes);
    expect(batches.flat()).toEqual(ids);
  });
});

describe('batchRecords', () => {
  const answer = [
    { entryId: 'a', trackId: 't1', liked: true },
    { entryId: 'b', trackId: 't2', liked: false },
    { entryId: 'x', trackId: 't9', liked: true },
    { entryId: 'c', trackId: 5, liked: true },
    null,
  ];
  it('keeps only well-formed records of its own batch', () => {
    expect(batchRecords(['a', 'b', 'c'], answer, null)).toEqual([
      { entryId: 'a', trackId: 't1', liked: true },
      { entryId: 'b', trackId: 't2', liked: false },
    ]);
  });
  it('reads liked from the store when the liked list changed meanwhile', () => {
    expect(batchRecords(['a', 'b'], answer, new Set(['t2'])).map((r) => r.liked)).toEqual([false, true]);
  });
  it.each([null, {}, 'text'])('answers nothing for %j', (bad) => {
    expect(batchRecords(['a'], bad, null)).toEqual([]);
  });
});
