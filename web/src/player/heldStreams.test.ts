import { describe, expect, it, vi } from 'vitest';
import type Hls from 'hls.js';
import { createHlsHold, fetchWhole } from './heldStreams';

function answer(pieces: number[], declared?: number): typeof fetch {
  return (async () => {
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const n of pieces) controller.enqueue(new Uint8Array(n));
        controller.close();
      },
    });
    const headers: Record<string, string> = { 'content-type': 'audio/ogg' };
    if (declared !== undefined) headers['content-length'] = String(declared);
    return new Response(body, { headers });
  }) as unknown as typeof fetch;
}

describe('fetchWhole', () => {
  it.each<[string, number[], number | undefined, number | null]>([
    ['a stream within the limit', [400, 400], 800, 800],
    ['one that says it is longer', [400], 5000, null],
    ['one that turns out longer than it said nothing of', [600, 600], undefined, null],
    ['one exactly at the limit', [1000], undefined, 1000],
  ])('%s', async (_what, pieces, declared, size) => {
    const progress = vi.fn();
    const blob = await fetchWhole(
      answer(pieces, declared),
      'https://m.test/a',
      new AbortController().signal,
      progress,
      1000,
    );
    expect(blob?.size ?? null).toBe(size);
    if (blob) {
      expect(blob.type).toBe('audio/ogg');
      expect(progress).toHaveBeenCalledTimes(pieces.length);
    }
  });

  it('fails on an error answer', async () => {
    const refused = (async () => new Response('no', { status: 403 })) as unknown as typeof fetch;
    await expect(
      fetchWhole(refused, 'https://m.test/a', new AbortController().signal, () => undefined),
    ).rejects.toThrow('HTTP 403');
  });
});

// A stand-in for hls.js's loader: each load is a request, answered at once.
type Callbacks = {
  onSuccess: (response: { url: string; data: unknown }, stats: unknown, context: unknown, d: unknown) => void;
};
const requests: string[] = [];
class NetLoader {
  stats = { aborted: false, loaded: 0, total: 0, loading: { start: 0, first: 0, end: 0 } };
  context: unknown = null;
  load(context: { url: string }, _config: unknown, callbacks: Callbacks): void {
    requests.push(context.url);
    callbacks.onSuccess({ url: context.url, data: new ArrayBuffer(100) }, this.stats, context, null);
  }
}

describe('createHlsHold', () => {
  const Base = NetLoader as unknown as NonNullable<(typeof Hls)['DefaultConfig']['loader']>;
  const load = (loader: { load: (...args: unknown[]) => void }, url: string) =>
    new Promise<unknown>((resolve) =>
      loader.load({ url }, {}, { onSuccess: (r: { data: unknown }) => resolve(r.data) }),
    );

  it('serves what a preload fetched once again without a request, within its limit', async () => {
    requests.length = 0;
    const hold = createHlsHold(Base, 250);
    const Loader = hold.loader as unknown as new () => { load: (...args: unknown[]) => void };
    for (const url of ['p.m3u8', 's1', 's2', 's3']) await load(new Loader(), url);
    expect(hold.size()).toBe(200);
    hold.stopKeeping();
    requests.length = 0;
    // Attached again: the kept pieces come from memory, once; what was not kept is fetched.
    for (const url of ['p.m3u8', 's1', 's2', 's3', 's1']) await load(new Loader(), url);
    expect(requests).toEqual(['s2', 's3', 's1']);
    expect(hold.size()).toBe(0);
  });
});
