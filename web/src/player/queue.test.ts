import { describe, expect, it } from 'vitest';
import type { Track } from '../api/types';
import { makeQueueEntries, moveItem, neighbourEntries, nextIndex, nextPlayableKey, shuffledOrder } from './queue';

const track = (id: string, extra: Partial<Track> = {}): Track => ({ id, artist: 'A', title: id, ...extra });
const entries = (ids: string[]) => ids.map((id) => ({ key: `k${id}`, track: track(id), source: 'server' as const }));

/** A small seeded generator, so shuffles can be checked exactly. */
function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe('nextIndex', () => {
  it.each([
    [0, 0, 'all', false, null],
    [0, 3, 'off', false, 1],
    [2, 3, 'off', false, null],
    [2, 3, 'all', false, 0],
    [2, 3, 'one', false, null],
    [1, 3, 'one', false, 2],
    [1, 3, 'one', true, 1],
    [-1, 3, 'one', true, 0],
    [2, 3, 'one', true, 2],
    [-1, 3, 'off', false, 0],
    [2, 3, 'all', true, 0],
  ] as const)('index %i of %i, repeat %s, end %s → %s', (index, length, repeat, end, want) => {
    expect(nextIndex(index, length, repeat, end)).toBe(want);
  });
});

describe('moveItem', () => {
  it.each([
    [0, 2, ['b', 'c', 'a', 'd']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [1, 1, ['a', 'b', 'c', 'd']],
    [-1, 2, ['a', 'b', 'c', 'd']],
    [0, 4, ['a', 'b', 'c', 'd']],
    [1.5, 2, ['a', 'b', 'c', 'd']],
  ])('from %s to %s', (from, to, want) => {
    const list = ['a', 'b', 'c', 'd'];
    expect(moveItem(list, from, to)).toEqual(want);
    expect(list).toEqual(['a', 'b', 'c', 'd']);
  });
});

describe('nextPlayableKey', () => {
  const q = entries(['1', '2', '3', '4']);
  it.each([
    ['k2', [], 'off', 'k3'],
    ['k2', ['3'], 'off', 'k4'],
    ['k3', ['4'], 'off', null],
    ['k3', ['4'], 'all', 'k1'],
    ['k4', [], 'off', null],
    ['k4', [], 'one', 'k1'],
    ['gone', [], 'off', 'k1'],
    ['k1', ['1', '2', '3', '4'], 'all', null],
    ['k2', ['1', '3', '4'], 'all', 'k2'],
  ] as const)('after %s, failed %j, repeat %s → %s', (active, failed, repeat, want) => {
    expect(nextPlayableKey(q, active, new Set(failed), repeat)).toBe(want);
  });
  it('answers none for an empty queue', () => {
    expect(nextPlayableKey([], null, [], 'all')).toBeNull();
  });
});

describe('shuffledOrder', () => {
  const q = entries(['1', '2', '3', '4', '5', '6']);
  it('is a permutation with the kept entry first and repeats for the same seed', () => {
    const a = shuffledOrder(q, 'k4', seeded(7));
    const b = shuffledOrder(q, 'k4', seeded(7));
    expect(a.map((e) => e.key)).toEqual(b.map((e) => e.key));
    expect(a[0].key).toBe('k4');
    expect(a.map((e) => e.key).sort()).toEqual(q.map((e) => e.key).sort());
    expect(q.map((e) => e.key)).toEqual(['k1', 'k2', 'k3', 'k4', 'k5', 'k6']);
  });
  it('follows Fisher–Yates from the last index down', () => {
    // random 0 always swaps with the first of the rest: [2,3,4] → i=2 swap(2,0) → [4,3,2] → i=1 swap(1,0) → [3,4,2]
    const order = shuffledOrder(entries(['1', '2', '3', '4']), 'k1', () => 0);
    expect(order.map((e) => e.track.id)).toEqual(['1', '3', '4', '2']);
    // random just under 1 never moves anything
    expect(shuffledOrder(entries(['1', '2', '3']), null, () => 0.999).map((e) => e.track.id)).toEqual(['1', '2', '3']);
  });
  it('spreads positions evenly', () => {
    const random = seeded(42);
    const counts = Array.from({ length: 4 }, () => [0, 0, 0, 0]);
    const small = entries(['a', 'b', 'c', 'd']);
    for (let n = 0; n < 8000; n += 1) {
      shuffledOrder(small, null, random).forEach((e, pos) => (counts['abcd'.indexOf(e.track.id)][pos] += 1));
    }
    for (const row of counts) for (const c of row) expect(Math.abs(c - 2000)).toBeLessThan(200);
  });
  it('keeps no entry first when the key is not in the list', () => {
    expect(shuffledOrder(q, 'nope', seeded(1))).toHaveLength(6);
  });
});

describe('neighbourEntries', () => {
  const q = entries(['1', '2', '3']);
  it.each([
    ['k2', 'off', ['k3', 'k1']],
    ['k1', 'off', ['k2']],
    ['k1', 'all', ['k2', 'k3']],
    ['k3', 'off', ['k2']],
    ['k3', 'all', ['k1', 'k2']],
    ['k3', 'one', ['k2']],
    ['none', 'all', []],
  ] as const)('around %s with repeat %s', (active, repeat, want) => {
    expect(neighbourEntries(q, active, repeat).map((e) => e.key)).toEqual(want);
  });
  it('lists a neighbour once when next and previous meet', () => {
    expect(neighbourEntries(entries(['1', '2']), 'k1', 'all').map((e) => e.key)).toEqual(['k2']);
  });
});

describe('makeQueueEntries', () => {
  it('makes fresh keys and marks tracks that cannot be liked', () => {
    const list = makeQueueEntries([
      track('a'),
      track('b', { resolvedTrackId: 'x' }),
      track('c', { likeBlocked: true }),
      track('a'),
    ]);
    expect(new Set(list.map((e) => e.key)).size).toBe(4);
    expect(list.map((e) => e.track.likeBlocked)).toEqual([undefined, true, true, undefined]);
    expect(list.every((e) => e.source === 'server')).toBe(true);
    const local = makeQueueEntries([track('d')], 'downloads');
    expect(local[0]).toMatchObject({ source: 'downloads', track: { likeBlocked: true } });
  });
});
