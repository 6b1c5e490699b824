import { describe, expect, it, vi } from 'vitest';
import { AnswerRefused, API_BODY_LIMIT } from './answerBody';
import { createDesktop } from './desktop';
import type { ZvkShell } from './shell';

const shell: ZvkShell = {
  invoke: async () => null,
  listen: async () => () => undefined,
  platform: 'linux',
  apiBase: null,
  mediaBase: 'http://127.0.0.1:1/t/',
};

const MIB = 1024 * 1024;

/** A body that sends `chunks` chunks of `size` bytes, then ends or, with `hold`, stays open. */
function body(chunks: number, size: number, hold = false) {
  const sent = { chunks: 0, cancelled: false };
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (sent.chunks === chunks) {
        if (!hold) controller.close();
        return hold ? new Promise<void>(() => undefined) : undefined;
      }
      sent.chunks += 1;
      controller.enqueue(new Uint8Array(size).fill(0x20));
      return undefined;
    },
    cancel() {
      sent.cancelled = true;
    },
  });
  return { stream, sent };
}

function bridgeAnswering(response: () => Response) {
  return createDesktop(
    shell,
    vi.fn(async () => response()),
  );
}

async function refusal(promise: Promise<unknown>): Promise<[number, string]> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(AnswerRefused);
  return [(error as AnswerRefused).status, (error as AnswerRefused).fault];
}

describe('the bridge reads API answers within bounds', () => {
  it("a body within the limit, as large as a big library's, is read whole", async () => {
    const { stream } = body(12, MIB);
    const answer = await bridgeAnswering(() => new Response(stream, { status: 200 })).api({ path: '/x' });
    expect(answer.body).toHaveLength(12 * MIB);
  });

  it('a body beyond the limit is refused and its transfer cancelled once the limit is passed', async () => {
    const { stream, sent } = body(1024, MIB);
    expect(await refusal(bridgeAnswering(() => new Response(stream, { status: 200 })).api({ path: '/x' }))).toEqual([
      200,
      'too-large',
    ]);
    expect(sent.cancelled).toBe(true);
    expect(sent.chunks).toBeLessThanOrEqual(API_BODY_LIMIT / MIB + 2);
  });

  it("the request's limit ends a body still arriving", async () => {
    const { stream, sent } = body(1, 1000, true);
    const limit = new AbortController();
    const answer = bridgeAnswering(() => new Response(stream, { status: 200 })).api({
      path: '/x',
      signal: limit.signal,
    });
    await vi.waitFor(() => expect(sent.chunks).toBe(1));
    limit.abort();
    expect(await refusal(answer)).toEqual([200, 'broken']);
    expect(sent.cancelled).toBe(true);
  });

  it.each([
    ['another host', 'https://elsewhere.test/api/liked-tracks', true],
    ['another port', 'https://api.test:8443/api/liked-tracks', true],
    ['http on the same host', 'http://api.test/api/liked-tracks', true],
  ])('an answer a redirect brought from %s is refused', async (_name, url, redirected) => {
    const response = new Response('{"data":[]}', { status: 200 });
    Object.defineProperty(response, 'url', { value: url });
    Object.defineProperty(response, 'redirected', { value: redirected });
    expect(await refusal(bridgeAnswering(() => response).api({ path: '/liked-tracks' }))).toEqual([200, 'elsewhere']);
  });

  it('a redirect within the service is followed', async () => {
    const response = new Response('{"data":[]}', { status: 200 });
    Object.defineProperty(response, 'url', { value: 'https://api.test/api/liked-tracks/' });
    Object.defineProperty(response, 'redirected', { value: true });
    expect((await bridgeAnswering(() => response).api({ path: '/liked-tracks' })).body).toBe('{"data":[]}');
  });
});
