import { describe, expect, it } from 'vitest';
import { compactJson, decodeQueue, encodeQueue } from './queueStorage';

const entry = (key: string, track: unknown, extra: Record<string, unknown> = {}) => ({ key, track, ...extra });
const id = '11111111-1111-4111-8111-111111111111';

describe('queue in storage', () => {
  const shared = { id, artist: 'A', title: 'T', streamUrl: `https://s/tracks/${id}/stream` };
  it.each([
    ['tracks of different shapes', [entry('k1', shared), entry('k2', { id: 'x', title: 'only' })]],
    ['one track object twice', [entry('k1', shared), entry('k2', shared, { source: 'downloads' })]],
    [
      'texts that hold the marks themselves',
      [entry('k1', { id: 'a\u0001', artist: 'b', title: 'c', q: 'a\u0001 b c' })],
    ],
    ['an artist inside the title', [entry('k1', { id, artist: 'Ab', title: 'Ab Ab', q: 'Ab - Ab Ab', n: null })]],
    ['values that are not texts', [entry('k1', { id, durationMs: 3, nested: { id }, list: [id] })]],
  ])('%s come back as they were', (_name, queue) => {
    const ordered = [...queue].reverse().concat([entry('only-ordered', { id: 'o' })]);
    const text = compactJson(encodeQueue(queue, ordered));
    expect(decodeQueue(JSON.parse(text))).toEqual({ queue, ordered });
  });

  it('keeps non-Latin text at one byte a character, as JSON', () => {
    const text = compactJson({ title: 'Песня' });
    expect(/[^\u0020-\u007e]/.test(text)).toBe(false);
    expect(JSON.parse(text)).toEqual({ title: 'Песня' });
  });

  it.each([null, [], { format: 1 }, { format: 2, shapes: [], tracks: [[5, 0, 0]], queue: [['k', 0]], ordered: [] }])(
    'something else (%j) is no stored queue',
    (value) => expect(decodeQueue(value)).toBeNull(),
  );
});
