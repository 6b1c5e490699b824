import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ApiError,
  ApiNetworkError,
  apiRequest,
  isUuid,
  looksLikeJson,
  NETWORK_ERROR_TEXT,
  REQUEST_LIMIT_MS,
  requestHeaders,
  setApiAuthToken,
  UPLOAD_LIMIT_MS,
} from './client';
import {
  catalogSearchTrack,
  createPlaylist,
  deletePlaylist,
  getDeezerCollection,
  getSpotifyCollection,
  getYandexCollection,
  importSoundCloudCollection,
  importSpotifyCollection,
  likeTrack,
  listPlaylists,
  nextPageOffset,
  profileTrackVersion,
  publicProfileTrack,
  resolvePublicProfileTrack,
  searchSoundCloudCatalog,
  searchSoundCloudSuggestions,
  searchSpotifyCatalog,
  searchTracks,
  searchYandexSuggestions,
  subscribeProfileTracks,
  unlikeTrack,
  uploadCurrentUserAvatar,
  uploadImage,
} from './endpoints';

const BASE = 'https://api.test/api';

interface Reply {
  status?: number;
  body?: string;
  type?: string;
}

type Handler = (path: string, init: RequestInit) => Reply | Promise<Reply>;

let handler: Handler;
let requests: Array<{ path: string; init: RequestInit }>;

function json(value: unknown, status = 200): Reply {
  return { status, body: JSON.stringify(value), type: 'application/json; charset=utf-8' };
}

beforeEach(() => {
  requests = [];
  setApiAuthToken(null);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      expect(url.startsWith(BASE)).toBe(true);
      const path = url.slice(BASE.length);
      requests.push({ path, init });
      const reply = await handler(path, init);
      const status = reply.status ?? 200;
      return new Response(status === 204 ? null : (reply.body ?? ''), {
        status,
        headers: reply.type ? { 'content-type': reply.type } : {},
      });
    }),
  );
});
afterEach(() => vi.unstubAllGlobals());

describe('JSON detection', () => {
  it.each([
    ['{"a":1}', '', true],
    ['[1]', 'text/plain', true],
    ['"x"', '', true],
    ['null', '', true],
    ['true', '', true],
    ['false', '', true],
    ['12', '', true],
    ['-3.5', '', true],
    ['-x', '', false],
    ['hello', 'application/json', true],
    ['hello', 'application/problem+json', true],
    ['hello', 'text/plain', false],
    ['<html>', 'text/html', false],
  ])('%j with %j → %s', (text, type, expected) => {
    expect(looksLikeJson(text, type)).toBe(expected);
  });
});

describe('headers', () => {
  it('adds Accept, Content-Type only with a body, the bearer token, then the caller headers', () => {
    expect(requestHeaders({}, null)).toEqual({ Accept: 'application/json' });
    expect(requestHeaders({ body: '{}', headers: { accept: 'text/plain', 'X-A': '1' } }, 'tok')).toEqual({
      'Content-Type': 'application/json',
      Authorization: 'Bearer tok',
      accept: 'text/plain',
      'X-A': '1',
    });
  });
});

describe('apiRequest', () => {
  it('answers the envelope and 204 with nothing', async () => {
    handler = (path) => (path === '/a' ? json({ data: { x: 1 } }) : { status: 204 });
    expect(await apiRequest('/a')).toEqual({ data: { x: 1 } });
    expect(await apiRequest('/b', { method: 'DELETE' })).toBeUndefined();
    expect(await deletePlaylist('p').catch((e) => e)).toBeUndefined();
  });

  it.each([
    [
      'error envelope',
      json({ error: { code: 'NOT_FOUND', message: 'Track was not found' } }, 404),
      404,
      'NOT_FOUND',
      'Трек не найден.',
    ],
    [
      '413 with any body',
      { status: 413, body: '<html>too big</html>', type: 'text/html' },
      413,
      'HTTP_ERROR',
      'Файл слишком большой для сервера. Выберите изображение меньшего размера.',
    ],
    ['Russian message', json({ error: { code: 'X', message: 'Плейлист занят' } }, 409), 409, 'X', 'Плейлист занят'],
    [
      'unknown code and message',
      json({ error: { code: 'WEIRD', message: 'Gateway exploded' } }, 502),
      502,
      'WEIRD',
      'Ошибка сервера (502).',
    ],
    [
      'plain English body',
      { status: 500, body: 'Something broke', type: 'text/plain' },
      500,
      'HTTP_ERROR',
      'Не удалось выполнить запрос к серверу.',
    ],
    ['error without code', json({ error: { message: 'Conflict' } }, 409), 409, 'HTTP_ERROR', 'Конфликт данных.'],
    ['empty failure body', { status: 503, body: '' }, 503, 'HTTP_ERROR', 'Не удалось выполнить запрос к серверу.'],
    [
      '401 unauthorized',
      json({ error: { code: 'UNAUTHORIZED', message: 'Session is missing' } }, 401),
      401,
      'UNAUTHORIZED',
      'Требуется авторизация. Войдите в аккаунт снова.',
    ],
    [
      'success with plain text',
      { status: 200, body: 'OK fine', type: 'text/plain' },
      200,
      'INVALID_RESPONSE',
      'Сервер вернул неожиданный ответ.',
    ],
    [
      'success with empty body',
      { status: 200, body: '  ' },
      200,
      'INVALID_RESPONSE',
      'Сервер вернул неожиданный ответ.',
    ],
    ['success with JSON null', json(null), 200, 'INVALID_RESPONSE', 'Сервер вернул неожиданный ответ.'],
    ['success with a JSON number', json(5), 200, 'INVALID_RESPONSE', 'Сервер вернул неожиданный ответ.'],
    [
      'JSON type that does not parse',
      { status: 200, body: 'not json', type: 'application/json' },
      200,
      'INVALID_JSON',
      'Сервер получил или вернул некорректные данные.',
    ],
    [
      'a Russian error page of a proxy',
      { status: 502, body: '<html><title>Сервис недоступен</title></html>', type: 'text/html; charset=utf-8' },
      502,
      'HTTP_ERROR',
      'Сервер вернул неожиданный ответ (502).',
    ],
    [
      'a cut-off answer with Russian text',
      { status: 200, body: '{"data":[{"title":"Привет', type: 'application/json' },
      200,
      'INVALID_JSON',
      'Сервер получил или вернул некорректные данные.',
    ],
    [
      'JSON-looking text that does not parse',
      { status: 500, body: '{"a":', type: 'text/plain' },
      500,
      'INVALID_JSON',
      'Сервер получил или вернул некорректные данные.',
    ],
  ])('%s', async (_name, reply, status, code, message) => {
    handler = () => reply;
    const error = (await apiRequest('/x').catch((e: unknown) => e)) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect([error.status, error.code, error.message]).toEqual([status, code, message]);
  });

  it('keeps the original messages', async () => {
    handler = () => ({ status: 200, body: 'x'.repeat(300), type: 'text/plain' });
    expect(((await apiRequest('/x').catch((e) => e)) as ApiError).originalMessage).toBe('x'.repeat(200));
    handler = () => ({ status: 200, body: `{${'y'.repeat(300)}`, type: 'application/json' });
    expect(((await apiRequest('/x').catch((e) => e)) as ApiError).originalMessage).toBe(
      `Server returned invalid JSON: {${'y'.repeat(119)}`,
    );
    handler = () => ({ status: 418, body: '' });
    expect(((await apiRequest('/x').catch((e) => e)) as ApiError).originalMessage).toBe('Request failed with 418');
  });

  it('turns an unreachable service into ApiNetworkError', async () => {
    handler = () => {
      throw new TypeError('fetch failed');
    };
    const error = (await apiRequest('/x').catch((e) => e)) as ApiNetworkError;
    expect(error).toBeInstanceOf(ApiNetworkError);
    expect(error.code).toBe('NETWORK_ERROR');
    expect(error.message).toBe('Не удалось подключиться к серверу');
  });

  it('gives every caller a private copy of the answer', async () => {
    handler = () => json({ data: { list: [1] } });
    const a = await apiRequest<{ data: { list: number[] } }>('/x');
    const b = await apiRequest<{ data: { list: number[] } }>('/x');
    a.data.list.push(2);
    expect(b.data.list).toEqual([1]);
  });

  it('sends the bearer token and the JSON body', async () => {
    setApiAuthToken('tok');
    handler = () => json({ data: { id: 'p', name: 'Mix' } });
    await createPlaylist({ name: 'Mix', description: 'd' });
    const { init } = requests[0];
    expect(init.method).toBe('POST');
    expect(init.body).toBe('{"name":"Mix","description":"d"}');
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer tok');
  });
});

describe('time limit', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A service that takes the request and never answers: only an abort ends it.
  const silent = (signal: AbortSignal | null | undefined) =>
    new Promise<never>((_resolve, reject) =>
      signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError'))),
    );

  /** Runs `call` against the silent service and answers its error once `limit` has passed, not before. */
  async function endsAt(call: () => Promise<unknown>, limit: number, signal: () => AbortSignal | undefined) {
    let settled = false;
    const result = call().then(
      () => (settled = true),
      (error: unknown) => ((settled = true), error),
    );
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(settled).toBe(false);
    expect(signal()?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = (await result) as ApiNetworkError;
    // The abort reaches the transport, which drops the connection.
    expect(signal()?.aborted).toBe(true);
    return error;
  }

  it.each([
    ['a read', () => apiRequest('/auth/me'), REQUEST_LIMIT_MS],
    ['a write', () => createPlaylist({ name: 'n' }), REQUEST_LIMIT_MS],
    ['an upload', () => uploadCurrentUserAvatar({ dataBase64: 'x', mimeType: 'image/png' }), UPLOAD_LIMIT_MS],
  ])('%s that gets no answer ends at its limit with the no-connection message', async (_n, call, limit) => {
    handler = (_path, init) => silent(init.signal);
    const error = await endsAt(call, limit, () => requests[0]?.init.signal ?? undefined);
    expect(error).toBeInstanceOf(ApiNetworkError);
    expect(error.message).toBe(NETWORK_ERROR_TEXT);
  });

  it('holds in the desktop shell, where the bridge gets the abort', async () => {
    const api = vi.fn((request: { signal?: AbortSignal }) => silent(request.signal));
    vi.stubGlobal('window', { desktop: { api } });
    const error = await endsAt(
      () => apiRequest('/playlists'),
      REQUEST_LIMIT_MS,
      () => api.mock.calls[0]?.[0].signal,
    );
    expect(error).toBeInstanceOf(ApiNetworkError);
    expect(requests).toHaveLength(0);
  });

  it("keeps the caller's own abort", async () => {
    handler = (_path, init) => silent(init.signal);
    const caller = new AbortController();
    const result = apiRequest('/x', { signal: caller.signal }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(10);
    caller.abort();
    expect(await result).toBeInstanceOf(ApiNetworkError);
    expect(requests[0].init.signal?.aborted).toBe(true);
  });

  it('an answer in time leaves no timer behind', async () => {
    handler = () => json({ data: 1 });
    await apiRequest('/x');
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('shared reads', () => {
  it('merges reads made before the answer and starts fresh after it settled', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    handler = async () => {
      await gate;
      return json({ data: [{ id: 'p1' }] });
    };
    const one = listPlaylists();
    const two = listPlaylists();
    release();
    const [a, b] = await Promise.all([one, two]);
    expect(requests).toHaveLength(1);
    expect(a).toEqual(b);
    await listPlaylists();
    expect(requests).toHaveLength(2);
  });

  it('a write empties the table, so a later read is not joined to an earlier one', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    handler = async (path, init) => {
      if ((init.method ?? 'GET') === 'GET') await gate;
      return path === '/playlists' && init.method === 'POST'
        ? json({ data: { id: 'new', name: 'x' } })
        : json({ data: [] });
    };
    const first = listPlaylists();
    await createPlaylist({ name: 'x' });
    const second = listPlaylists();
    release();
    await Promise.all([first, second]);
    expect(requests.filter((r) => (r.init.method ?? 'GET') === 'GET')).toHaveLength(2);
  });

  it('a read begun while a change was on its way is not shared after the change ended', async () => {
    let releaseRead!: () => void;
    const readGate = new Promise<void>((r) => (releaseRead = r));
    let releaseChange!: () => void;
    const changeGate = new Promise<void>((r) => (releaseChange = r));
    handler = async (_path, init) => {
      if ((init.method ?? 'GET') === 'GET') await readGate;
      else await changeGate;
      return (init.method ?? 'GET') === 'GET' ? json({ data: [] }) : { status: 204 };
    };
    const change = likeTrack('11111111-1111-4111-8111-111111111111');
    const early = listPlaylists();
    releaseChange();
    await change;
    const late = listPlaylists();
    releaseRead();
    await Promise.all([early, late]);
    expect(requests.filter((r) => (r.init.method ?? 'GET') === 'GET')).toHaveLength(2);
  });

  it('a new token starts a new generation', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    handler = async () => {
      await gate;
      return json({ data: [] });
    };
    const old = listPlaylists();
    setApiAuthToken('other');
    const fresh = listPlaylists();
    release();
    await Promise.all([old, fresh]);
    expect(requests).toHaveLength(2);
  });

  it('a failed shared read is dropped from the table', async () => {
    handler = () => json({ error: { code: 'INTERNAL_ERROR', message: 'Internal server error' } }, 500);
    await expect(listPlaylists()).rejects.toThrow('Внутренняя ошибка сервера.');
    handler = () => json({ data: [] });
    await expect(listPlaylists()).resolves.toEqual([]);
  });
});

describe('request functions', () => {
  it.each([
    ['likeTrack', () => likeTrack('txt-1'), 'Локальные TXT-треки нельзя добавить в понравившиеся.'],
    ['unlikeTrack', () => unlikeTrack('local:abc'), 'Локальные TXT-треки нельзя удалить из понравившихся.'],
  ])('%s refuses a text entry without a request', async (_n, call, message) => {
    handler = () => json({ data: null });
    const error = (await call().catch((e) => e)) as ApiError;
    expect([error.status, error.code, error.message]).toEqual([400, 'LOCAL_TRACK', message]);
    expect(requests).toHaveLength(0);
  });

  it('likeTrack sends PUT for a service id', async () => {
    handler = () => ({ status: 204 });
    await likeTrack('0f8fad5b-d9cb-469f-a165-70867728950e');
    expect(requests[0].path).toBe('/liked-tracks/0f8fad5b-d9cb-469f-a165-70867728950e');
    expect(requests[0].init.method).toBe('PUT');
  });

  it.each([
    ['albums', 'album'],
    ['playlists', 'playlist'],
    ['other', 'other'],
  ])('importSpotifyCollection sends type %s as %s', async (type, sent) => {
    handler = () => json({ data: { id: 'p', name: 'Imported' } });
    await importSpotifyCollection({ type, id: '5' });
    expect(requests[0].path).toBe('/playlists/import-spotify');
    expect(JSON.parse(requests[0].init.body as string)).toEqual({ type: sent, id: '5' });
  });

  it.each([
    ['album', 'album'],
    ['albums', 'album'],
    ['playlist', 'playlist'],
    [undefined, 'playlist'],
  ])('importSoundCloudCollection sends type %s as %s', async (type, sent) => {
    handler = () => json({ data: { id: 'p', name: 'Imported' } });
    await importSoundCloudCollection({ type, id: '7', url: 'https://soundcloud.com/a/sets/b' });
    expect(requests[0].path).toBe('/playlists/import-soundcloud');
    expect(JSON.parse(requests[0].init.body as string)).toEqual({
      type: sent,
      id: '7',
      url: 'https://soundcloud.com/a/sets/b',
    });
  });

  it('provider searches cap the limit, fill missing lists and build tracks', async () => {
    handler = () =>
      json({
        data: { tracks: { items: [{ id: 's1', title: 'T', subtitle: '', artworkUrl: 'a', durationMs: 1000 }] } },
      });
    const result = await searchSpotifyCatalog('a b', 80);
    expect(requests[0].path).toBe('/spotify/search?q=a%20b&type=all&limit=50');
    expect(result.albums).toEqual([]);
    expect(result.tracks[0]).toMatchObject({
      id: 's1',
      sourceTrackId: 's1',
      sourceProvider: 'spotify',
      artist: 'Неизвестный исполнитель',
      normalizedQuery: 'Неизвестный исполнитель - T',
      soundcloudUrl: null,
      streamUrl: '',
      playbackMode: 'widevine',
      lastUsedAt: null,
    });
  });

  const searches: Array<[string, () => Promise<unknown>]> = [
    ['searchTracks', () => searchTracks('night')],
    ['searchSoundCloudSuggestions', () => searchSoundCloudSuggestions('night')],
    ['searchYandexSuggestions', () => searchYandexSuggestions('night')],
    ['searchSoundCloudCatalog', () => searchSoundCloudCatalog('night')],
    ['searchSpotifyCatalog', () => searchSpotifyCatalog('night')],
  ];
  const lists = new Set(['searchTracks', 'searchSoundCloudSuggestions', 'searchYandexSuggestions']);
  it.each(
    searches.flatMap(([name, call]) =>
      [
        ['no data', {}],
        ['null data', { data: null }],
        ['text data', { data: 'busy' }],
        lists.has(name) ? ['a record for a list', { data: { items: [] } }] : ['a list for a record', { data: [] }],
      ].map(([what, body]) => [name, what as string, call, body]),
    ),
  )('%s fails an answer with %s as unexpected', async (_name, _what, call, body) => {
    handler = () => json(body);
    const error = (await (call as () => Promise<unknown>)().catch((e) => e)) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect([error.status, error.code, error.message]).toEqual([
      200,
      'INVALID_RESPONSE',
      'Сервер вернул неожиданный ответ.',
    ]);
  });

  it.each<[string, () => Promise<unknown>, unknown[]]>([
    ['a suggestion without its query', () => searchSoundCloudSuggestions('night'), [{ output: 'x' }]],
    [
      'a suggestion output that is not text',
      () => searchYandexSuggestions('night'),
      [{ query: 'a', output: { b: 1 } }],
    ],
    ['a track that is not a record', () => searchTracks('night'), [null]],
  ])('leaves out %s and keeps the rest', async (_what, call, entries) => {
    handler = () => json({ data: [...entries, { query: 'q', id: 'i', artist: 'A', title: 'T' }] });
    expect(await call()).toEqual([{ query: 'q', id: 'i', artist: 'A', title: 'T' }]);
  });

  it('search helpers answer well-formed data', async () => {
    handler = (path) =>
      json({
        data: path.includes('/queries') ? [{ query: 'night', output: null }] : path.startsWith('/tracks') ? [] : {},
      });
    expect(await searchTracks('night')).toEqual([]);
    expect(await searchSoundCloudSuggestions('night')).toEqual([{ query: 'night', output: null }]);
    expect(await searchSoundCloudCatalog('night')).toEqual({ albums: [], artists: [], playlists: [] });
  });

  it('catalogSearchTrack marks only Spotify tracks as protected', () => {
    const now = new Date('2026-01-01T00:00:00Z');
    const t = catalogSearchTrack(
      { id: 'y', type: 'tracks', sourceProvider: 'yandex', title: ' T ', subtitle: 'A' },
      'yandex',
      now,
    );
    expect(t.playbackMode).toBeUndefined();
    expect(t.normalizedQuery).toBe('A -  T');
    expect(t.createdAt).toBe('2026-01-01T00:00:00.000Z');
  });

  it('uploadImage translates network and server failures and passes others', async () => {
    handler = () => {
      throw new TypeError('down');
    };
    await expect(uploadImage({ dataBase64: 'x', mimeType: 'image/png' })).rejects.toThrow(
      'Не удалось загрузить картинку. Проверьте подключение к интернету и повторите попытку.',
    );
    handler = () => json({ error: { code: 'INTERNAL_ERROR', message: 'x' } }, 500);
    await expect(uploadImage({ dataBase64: 'x', mimeType: 'image/png' })).rejects.toThrow(
      'Сервер не смог загрузить картинку. Повторите попытку позже.',
    );
    handler = () => json({ error: { code: 'BAD_REQUEST', message: 'Image is empty' } }, 400);
    await expect(uploadImage({ dataBase64: 'x', mimeType: 'image/png' })).rejects.toBeInstanceOf(ApiError);
    handler = () => json({ data: { url: 'https://img/1.png' } });
    await expect(uploadImage({ dataBase64: 'x', mimeType: 'image/png' })).resolves.toBe('https://img/1.png');
    expect(JSON.parse(requests.at(-1)!.init.body as string).scope).toBe('playlist');
  });

  it('isUuid', () => {
    expect(isUuid('0F8FAD5B-D9CB-469F-A165-70867728950E')).toBe(true);
    expect(isUuid('0f8fad5b-d9cb-669f-a165-70867728950e')).toBe(false);
    expect(isUuid('0f8fad5b-d9cb-469f-c165-70867728950e')).toBe(false);
    expect(isUuid('local:0f8fad5b-d9cb-469f-a165-70867728950e')).toBe(false);
  });
});

describe('paged walks', () => {
  it.each([
    [{ nextOffset: null }, 0, null],
    [{}, 0, null],
    [{ nextOffset: 100 }, 0, 100],
    [{ nextOffset: 10000 }, 9900, 10000],
  ])('next offset of %o after %i is %s', (page, offset, expected) => {
    expect(nextPageOffset(page, offset, 'fail')).toBe(expected);
  });

  it.each([
    [{ nextOffset: 100 }, 100],
    [{ nextOffset: 50 }, 100],
    [{ nextOffset: 1.5 }, 0],
    [{ nextOffset: '100' }, 0],
    [{ nextOffset: 10001 }, 0],
  ])('a bad next offset %o after %i fails', (page, offset) => {
    expect(() => nextPageOffset(page, offset, 'fail')).toThrow('fail');
  });

  it('walks an album to its end and joins the tracks', async () => {
    handler = (path) => {
      const offset = Number(/offset=(\d+)/.exec(path)![1]);
      expect(path).toContain('&limit=100');
      return json({
        data: {
          id: 'al',
          title: `page ${offset}`,
          tracks: [{ id: `t${offset}` }],
          page: { nextOffset: offset < 200 ? offset + 100 : null },
        },
      });
    };
    const result = await getSpotifyCollection('album', 'al 1');
    expect(requests.map((r) => r.path)).toEqual([
      '/spotify/album/al%201?offset=0&limit=100',
      '/spotify/album/al%201?offset=100&limit=100',
      '/spotify/album/al%201?offset=200&limit=100',
    ]);
    expect(result.title).toBe('page 0');
    expect(result.tracks.map((t) => t.id)).toEqual(['t0', 't100', 't200']);
  });

  it('a Deezer playlist whose second page repeats its offset fails with the Deezer text', async () => {
    handler = (path) => json({ data: { tracks: [], page: { nextOffset: path.includes('offset=0') ? 100 : 100 } } });
    await expect(getDeezerCollection('playlist', '1')).rejects.toThrow('Не удалось загрузить страницы Deezer');
  });

  it('Deezer completeness comes from the last page', async () => {
    handler = (path) =>
      json({
        data: path.includes('offset=0')
          ? { tracks: [], page: { nextOffset: 100 }, collectionStatus: { complete: false } }
          : { tracks: [], page: { nextOffset: null }, collectionStatus: { complete: true } },
      });
    expect((await getDeezerCollection('album', '1')).collectionStatus).toEqual({ complete: true });
  });

  it('Spotify artists are one request with the sort', async () => {
    handler = () => json({ data: { id: 'ar', tracks: [] } });
    await getSpotifyCollection('artist', 'ar', 'latest');
    expect(requests.map((r) => r.path)).toEqual(['/spotify/artist/ar?trackSort=latest']);
  });

  it('a Yandex artist adds albums missing from the discography last and reports incomplete', async () => {
    handler = (path) => {
      if (path === '/yandex/artist/7') return json({ data: { id: '7', albums: [{ id: 'a1' }, { id: 'a9' }] } });
      if (path.startsWith('/yandex/artist/7/tracks'))
        return json({ data: { items: [{ id: 't1' }], page: { nextOffset: null } } });
      if (path.startsWith('/yandex/artist/7/discography')) {
        return json({ data: { items: [{ id: 'a1' }, { id: 'a2' }], page: { nextOffset: null } } });
      }
      return json({ error: { code: 'NOT_FOUND' } }, 404);
    };
    const artist = await getYandexCollection('artist', '7');
    expect(artist.albums!.map((a) => a.id)).toEqual(['a1', 'a2', 'a9']);
    expect(artist.tracks).toEqual(artist.artistTracks);
    expect(artist.description).toBeNull();
    expect(artist.collectionStatus).toEqual({ complete: false });
  });

  it('a complete Yandex artist walk stops the track list at 1000 as incomplete', async () => {
    handler = (path) => {
      if (path === '/yandex/artist/7') return json({ data: { id: '7', albums: [] } });
      const offset = Number(/offset=(\d+)/.exec(path)![1]);
      if (path.includes('/tracks'))
        return json({ data: { items: [{ id: `t${offset}` }], page: { nextOffset: offset + 100 } } });
      return json({ data: { items: [], page: { nextOffset: null } } });
    };
    const artist = await getYandexCollection('artist', '7');
    expect(artist.tracks).toHaveLength(10);
    expect(artist.collectionStatus).toEqual({ complete: false });
  });

  it('a Yandex album with a bad offset fails with the Yandex text', async () => {
    handler = () => json({ data: { tracks: [], page: { nextOffset: 20000 } } });
    await expect(getYandexCollection('album', '1')).rejects.toThrow('Не удалось загрузить страницы Яндекс Музыки');
  });
});

describe('public-profile tracks', () => {
  const item = { id: 'x1', artist: 'A', title: 'T', source: 'liked' };

  it('refuses to resolve while signed out', async () => {
    const error = (await resolvePublicProfileTrack({ account: '1', id: 'x', source: 'liked' }).catch(
      (e) => e,
    )) as ApiError;
    expect([error.status, error.code, error.message]).toEqual([401, 'UNAUTHORIZED', 'Требуется авторизация.']);
  });

  it('a placeholder until resolved, then the cached track for the same token', async () => {
    setApiAuthToken('tok');
    const placeholder = publicProfileTrack(item, '1001', null, 'tok');
    expect(placeholder.id).toBe('profile:{"account":"1001","id":"x1","source":"liked"}');
    expect(placeholder.likeBlocked).toBeUndefined();
    expect(placeholder.sourceProvider).toBe('soundcloud');

    handler = () => json({ data: { id: 'uuid-real', artist: 'A', title: 'T' } });
    const resolved = await resolvePublicProfileTrack(placeholder.publicProfileEntry!);
    expect(requests[0].path).toBe('/users/1001/resolve');
    expect(JSON.parse(requests[0].init.body as string)).toEqual({ id: 'x1', source: 'liked' });
    expect(resolved.publicProfileEntry).toEqual({ account: '1001', id: 'x1', source: 'liked' });

    expect(publicProfileTrack(item, '1001', null, 'tok').id).toBe('uuid-real');
    expect(publicProfileTrack(item, '1001', null, 'other').id).toMatch(/^profile:/);
  });

  it('a resolved track moves the version and tells subscribers until they leave', async () => {
    setApiAuthToken('tok');
    const heard = vi.fn();
    const leave = subscribeProfileTracks(heard);
    const before = profileTrackVersion();
    handler = () => json({ data: { id: 'uuid-2', artist: 'A', title: 'T' } });
    await resolvePublicProfileTrack({ account: '1002', id: 'x2', source: 'liked' });
    expect([heard.mock.calls.length, profileTrackVersion()]).toEqual([1, before + 1]);
    leave();
    await resolvePublicProfileTrack({ account: '1002', id: 'x3', source: 'liked' });
    expect([heard.mock.calls.length, profileTrackVersion()]).toEqual([1, before + 2]);
  });

  it.each([
    [{ ...item, source: 'txt' }, null, true],
    [{ ...item, source: 'playlist-txt' }, null, true],
    [item, 'pl1', true],
    [item, null, undefined],
  ])('likeBlocked for %o in playlist %s', (input, playlistId, blocked) => {
    const t = publicProfileTrack(input, '1', playlistId, null);
    expect(t.likeBlocked).toBe(blocked);
    if (playlistId) expect(t.publicProfileEntry).toEqual({ account: '1', id: 'x1', source: input.source, playlistId });
  });
});

describe('the desktop bridge path', () => {
  it('sends through desktop.api with method, body and headers, and reads its answer', async () => {
    const api = vi.fn(async () => ({
      status: 200,
      body: '{"data":{"id":"p","name":"n"}}',
      contentType: 'application/json',
    }));
    vi.stubGlobal('window', { desktop: { api } });
    setApiAuthToken('tok');
    expect(await createPlaylist({ name: 'n' })).toEqual({ id: 'p', name: 'n' });
    expect(api).toHaveBeenCalledWith({
      path: '/playlists',
      method: 'POST',
      body: '{"name":"n"}',
      headers: { Accept: 'application/json', 'Content-Type': 'application/json', Authorization: 'Bearer tok' },
      signal: expect.any(AbortSignal),
    });
    expect(requests).toHaveLength(0);
  });

  it.each([
    ['a 204', async () => ({ status: 204, body: 'ignored', contentType: '' }), undefined],
    ['a failing bridge', async () => Promise.reject(new Error('gone')), ApiNetworkError],
  ])('handles %s', async (_n, api, expected) => {
    vi.stubGlobal('window', { desktop: { api } });
    const result = await apiRequest('/x').catch((e: unknown) => e);
    if (expected) expect(result).toBeInstanceOf(expected);
    else expect(result).toBeUndefined();
  });
});
