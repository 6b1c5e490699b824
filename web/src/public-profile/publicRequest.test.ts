import { describe, expect, it } from 'vitest';
import { ApiError } from '../api';
import { isProfileFacts } from './profilePath';
import { PUBLIC_MESSAGES, publicRequest, PublicRequestError, type PublicRequestOptions } from './publicRequest';

const API = 'https://api.zvk.test/api';

function answering(status: number, body: unknown, seen: Array<[string, RequestInit]> = []): typeof fetch {
  return (async (url: string, init: RequestInit) => {
    seen.push([url, init]);
    return new Response(JSON.stringify(body), { status });
  }) as unknown as typeof fetch;
}

describe('publicRequest', () => {
  it('sends no credentials, the token and the JSON body, and answers a copy of data', async () => {
    const seen: Array<[string, RequestInit]> = [];
    const data = { items: [{ id: 'a' }] };
    const out = await publicRequest('/users/1/membership', {
      token: 'tok',
      method: 'POST',
      body: { ids: ['a'] },
      apiBase: API,
      fetchImpl: answering(200, { data }, seen),
    });
    expect(out).toEqual(data);
    const [url, init] = seen[0];
    expect(url).toBe(`${API}/users/1/membership`);
    expect(init.credentials).toBe('omit');
    expect(init.method).toBe('POST');
    expect(init.body).toBe('{"ids":["a"]}');
    expect(init.headers).toEqual({
      Accept: 'application/json',
      Authorization: 'Bearer tok',
      'Content-Type': 'application/json',
    });
  });

  it('sends neither token nor body type for a plain look', async () => {
    const seen: Array<[string, RequestInit]> = [];
    await publicRequest('/users/1', { apiBase: API, fetchImpl: answering(200, { data: {} }, seen) });
    expect(seen[0][1].headers).toEqual({ Accept: 'application/json' });
    expect(seen[0][1].method).toBe('GET');
  });

  it.each([
    [404, PUBLIC_MESSAGES.notFound],
    [401, PUBLIC_MESSAGES.unauthorized],
    [429, PUBLIC_MESSAGES.rateLimited],
    [500, PUBLIC_MESSAGES.failed],
    [403, PUBLIC_MESSAGES.failed],
  ])('status %i fails with its status and message', async (status, message) => {
    const failure = publicRequest('/users/1', { apiBase: API, fetchImpl: answering(status, { error: {} }) });
    await expect(failure).rejects.toBeInstanceOf(PublicRequestError);
    await expect(failure).rejects.toMatchObject({ status, message });
  });

  it('reads a network failure as a failed request and keeps the caller’s abort', async () => {
    const broken = (async () => {
      throw new TypeError('network');
    }) as unknown as typeof fetch;
    await expect(publicRequest('/x', { apiBase: API, fetchImpl: broken })).rejects.toMatchObject({
      status: 0,
      message: PUBLIC_MESSAGES.failed,
    });
    const controller = new AbortController();
    controller.abort();
    const aborting = (async (_url: string, init: RequestInit) => {
      init.signal?.throwIfAborted();
      return new Response('{}');
    }) as unknown as typeof fetch;
    await expect(
      publicRequest('/x', { apiBase: API, fetchImpl: aborting, signal: controller.signal }),
    ).rejects.toMatchObject({ name: 'AbortError' });
  });

  it.each<[string, unknown, PublicRequestOptions['shape']]>([
    ['no data', {}, undefined],
    ['null data', { data: null }, undefined],
    ['text data', { data: 'busy' }, undefined],
    ['a body of null', null, undefined],
    ['a list for a profile', { data: [] }, isProfileFacts],
    ['a name that is not text', { data: { name: { first: 'A' } } }, isProfileFacts],
  ])('a 200 answer with %s fails as an unexpected answer', async (_what, body, shape) => {
    const failure = publicRequest('/users/1', { apiBase: API, fetchImpl: answering(200, body), shape });
    await expect(failure).rejects.toBeInstanceOf(ApiError);
    await expect(failure).rejects.toMatchObject({
      status: 200,
      code: 'INVALID_RESPONSE',
      message: 'Сервер вернул неожиданный ответ.',
    });
  });
});
