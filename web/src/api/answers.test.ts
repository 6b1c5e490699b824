// Each endpoint reads its answer before anything keeps or draws it: a list of the wrong shape
// is an unexpected answer, an entry that does not fit is left out, an account or a summary
// that does not fit is not taken at all.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, ApiNetworkError, apiRequest, CONNECTION_BROKE_TEXT, setApiAuthToken } from './client';
import {
  getCurrentUser,
  getListeningPeriodSummary,
  getPlaylist,
  getSpotifyCollection,
  getYandexCollection,
  listLibraryTxtTracks,
  listLikedTracks,
  listPlaylists,
  login,
  MAX_PAGES,
  searchSoundCloudCatalog,
  searchSpotifyCatalog,
  searchTracks,
  searchYandexSuggestions,
  updateCurrentUser,
} from './endpoints';

const BASE = 'https://api.test/api';
let answer: (path: string) => unknown;
let paths: string[];

beforeEach(() => {
  paths = [];
  setApiAuthToken(null);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      const path = url.slice(BASE.length);
      paths.push(path);
      const reply = answer(path);
      if (reply instanceof Response) return reply;
      return new Response(JSON.stringify(reply), { headers: { 'content-type': 'application/json' } });
    }),
  );
});
afterEach(() => vi.unstubAllGlobals());

async function failure(call: () => Promise<unknown>): Promise<[number, string, string]> {
  const error = await call().then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ApiError);
  const { status, code, message } = error as ApiError;
  return [status, code, message];
}

const UNEXPECTED: [number, string, string] = [200, 'INVALID_RESPONSE', 'Сервер вернул неожиданный ответ.'];

const track = (id: string) => ({ id, artist: 'Исполнитель', title: `Трек ${id}`, durationMs: 1000 });
const txt = (id: string) => ({ id, artist: 'A', title: 'T', resolvedTrackId: null });
const playlist = (id: string) => ({ id, name: `Плейлист ${id}`, sourceProvider: 'manual', trackCount: 1 });
const user = { id: 'u1', username: 'demo', displayName: 'Демо', profileCompleted: true, bannerPositionX: 0.5 };

describe('lists of the wrong shape are unexpected answers', () => {
  const lists: Array<[string, () => Promise<unknown>]> = [
    ['liked tracks', listLikedTracks],
    ['library text entries', listLibraryTxtTracks],
    ['playlists', listPlaylists],
    ['track search', () => searchTracks('q')],
    ['suggestions', () => searchYandexSuggestions('q')],
  ];
  const shapes: Array<[string, unknown]> = [
    ['data null', { data: null }],
    ['data a record', { data: { items: [track('a')] } }],
    ['no data', {}],
    ['data a text', { data: 'tracks' }],
  ];
  it.each(lists.flatMap(([name, call]) => shapes.map(([shape, body]) => [name, shape, call, body] as const)))(
    '%s: %s',
    async (_name, _shape, call, body) => {
      answer = () => body;
      expect(await failure(call)).toEqual(UNEXPECTED);
    },
  );
});

describe('entries that do not fit are left out, the rest kept', () => {
  const odd = [null, 5, 'x', [], {}];
  it.each<[string, () => Promise<unknown[]>, unknown[], unknown[]]>([
    [
      'liked tracks',
      listLikedTracks,
      [track('a'), ...odd, { ...track('b'), title: { ru: 'x' } }, { ...track('c'), artist: ['A', 'B'] }, track('d')],
      [track('a'), track('d')],
    ],
    [
      'liked tracks with odd fields',
      listLikedTracks,
      [{ ...track('a'), id: '' }, { ...track('b'), durationMs: 'long' }, { ...track('c'), artworkUrl: {} }, track('d')],
      [track('d')],
    ],
    [
      'library text entries',
      listLibraryTxtTracks,
      [txt('a'), ...odd, { ...txt('b'), resolvedTrackId: 7 }, { id: 'c', artist: 'A', title: 'T' }, txt('d')],
      [txt('a'), txt('d')],
    ],
    [
      'playlists',
      listPlaylists,
      [playlist('a'), ...odd, { ...playlist('b'), name: { x: 1 } }, { ...playlist('c'), trackCount: '1' }],
      [playlist('a')],
    ],
    ['track search', () => searchTracks('q'), [null, track('a'), { ...track('b'), title: {} }], [track('a')]],
    [
      'suggestions',
      () => searchYandexSuggestions('q'),
      [{ query: 'a' }, null, { query: 5 }, { query: 'b', output: [] }],
      [{ query: 'a' }],
    ],
  ])('%s', async (_name, call, data, kept) => {
    answer = () => ({ data });
    expect(await call()).toEqual(kept);
  });

  it('a playlist keeps the entries it can read', async () => {
    const entry = (t: unknown) => ({ entryId: 'e', track: t });
    answer = () => ({
      data: {
        ...playlist('p'),
        tracks: [entry(track('a')), null, entry({ ...track('b'), title: {} }), { entryId: 'x' }],
        txtTracks: [entry(txt('t')), entry(track('no-resolved-key'))],
      },
    });
    const loaded = await getPlaylist('p');
    expect(loaded.tracks).toEqual([entry(track('a'))]);
    expect(loaded.txtTracks).toEqual([entry(txt('t'))]);
  });

  it.each([{ ...playlist('p'), name: null }, { ...playlist('p'), tracks: { a: 1 } }, null])(
    'a playlist that does not fit is unexpected: %j',
    async (data) => {
      answer = () => ({ data });
      expect(await failure(() => getPlaylist('p'))).toEqual(UNEXPECTED);
    },
  );

  it('search results: an object title or a collection holding null is left out', async () => {
    const item = (id: string, extra = {}) => ({ id, type: 'albums', sourceProvider: 'spotify', title: id, ...extra });
    answer = () => ({
      data: {
        tracks: { items: [item('t1'), { ...item('t2'), title: { x: 1 } }, null] },
        albums: { items: [null, item('a1'), 5] },
        artists: [item('r1', { subtitle: ['x'] })],
      },
    });
    const found = await searchSpotifyCatalog('q');
    expect(found.tracks.map((t) => t.title)).toEqual(['t1']);
    expect(found.albums.map((a) => a.id)).toEqual(['a1']);
    expect(found.artists).toEqual([]);
    expect(found.playlists).toEqual([]);

    answer = () => ({ data: { albums: null, artists: [null], playlists: [item('p1')] } });
    expect(await searchSoundCloudCatalog('q')).toEqual({ albums: [], artists: [], playlists: [item('p1')] });
  });

  it.each([{ data: null }, { data: [] }, { data: { albums: 'many' } }, { data: { tracks: 5 } }])(
    'search results of the wrong shape are unexpected: %j',
    async (body) => {
      answer = () => body;
      expect(await failure(() => searchSpotifyCatalog('q'))).toEqual(UNEXPECTED);
    },
  );
});

describe('the account is taken only whole', () => {
  it.each([
    ['an object display name', { ...user, displayName: { first: 'Д' } }],
    ['a list user name', { ...user, username: ['demo'] }],
    ['a text flag', { ...user, profileCompleted: 'yes' }],
    ['a banner position that is not a number', { ...user, bannerPositionX: '0.5' }],
    ['no id', { ...user, id: undefined }],
    ['no user', null],
  ])('%s is an unexpected answer', async (_name, body) => {
    answer = () => ({ data: { user: body } });
    expect(await failure(getCurrentUser)).toEqual(UNEXPECTED);
    expect(await failure(() => updateCurrentUser({ displayName: 'x' }))).toEqual(UNEXPECTED);
    answer = () => ({ data: { token: 'tok', user: body } });
    expect(await failure(() => login({ login: 'a', password: 'b' }))).toEqual(UNEXPECTED);
  });

  it('a fitting account and a two-factor challenge pass', async () => {
    answer = () => ({ data: { user } });
    expect(await getCurrentUser()).toEqual(user);
    answer = () => ({ data: { requiresTwoFactor: true, challengeId: 'c1' } });
    expect(await login({ login: 'a', password: 'b' })).toEqual({ requiresTwoFactor: true, challengeId: 'c1' });
    answer = () => ({ data: { token: '', user } });
    expect(await failure(() => login({ login: 'a', password: 'b' }))).toEqual(UNEXPECTED);
  });
});

describe('statistics', () => {
  const summary = {
    totalListenedMs: 60_000,
    playStarts: 3,
    completions: 1,
    previousPeriod: { totalListenedMs: 0 },
    timeSeries: [{ periodStart: '2026-01-01T00:00:00Z', periodEnd: '2026-01-02T00:00:00Z', listenedMs: 60_000 }],
  };
  it.each<[string, unknown]>([
    ['data null', null],
    ['data empty', {}],
    ['a huge total', { ...summary, totalListenedMs: 1e300 }],
    ['a negative count', { ...summary, playStarts: -5 }],
    ['a count as text', { ...summary, completions: 'NaN' }],
    ['a fractional count', { ...summary, playStarts: 1.5 }],
    ['a previous period without a total', { ...summary, previousPeriod: { totalListenedMs: null } }],
    ['a series that is no list', { ...summary, timeSeries: { a: 1 } }],
    ['a point with a bad value', { ...summary, timeSeries: [{ ...summary.timeSeries[0], listenedMs: -1 }] }],
    ['a point without its times', { ...summary, timeSeries: [{ listenedMs: 5 }] }],
  ])('%s is an unexpected answer', async (_name, data) => {
    answer = () => ({ data });
    expect(await failure(() => getListeningPeriodSummary('week'))).toEqual(UNEXPECTED);
  });

  it('a summary in range is shown; a missing series is an empty one', async () => {
    answer = () => ({ data: summary });
    expect(await getListeningPeriodSummary('week')).toEqual(summary);
    const { timeSeries: _series, previousPeriod: _previous, ...bare } = summary;
    answer = () => ({ data: bare });
    expect(await getListeningPeriodSummary('week')).toEqual({ ...bare, timeSeries: [] });
  });
});

describe('paging that creeps', () => {
  const items = (offset: number, count: number) =>
    Array.from({ length: count }, (_, i) => ({ id: `t${offset + i}`, title: `t${offset + i}` }));

  it('an offset that moves by one over a full page stops at once with what it has', async () => {
    answer = (path) => {
      const offset = Number(/offset=(\d+)/.exec(path)![1]);
      return { data: { id: 'al', tracks: items(offset, 100), page: { nextOffset: offset + 1 } } };
    };
    const album = await getSpotifyCollection('album', 'al');
    expect(paths).toHaveLength(1);
    expect(album.tracks).toHaveLength(100);
    expect(album.collectionStatus).toEqual({ complete: false, cut: true });
  });

  it('one track a page, one step at a time, stops at the page limit', async () => {
    answer = (path) => {
      const offset = Number(/offset=(\d+)/.exec(path)![1]);
      return { data: { tracks: items(offset, 1), page: { nextOffset: offset + 1 } } };
    };
    const album = await getYandexCollection('album', 'al');
    expect(paths).toHaveLength(MAX_PAGES);
    expect(album.tracks).toHaveLength(MAX_PAGES);
    expect(album.collectionStatus).toEqual({ complete: false, cut: true });
  });

  it("an artist's track list whose offset does not move past its page stops with what it has", async () => {
    answer = (path) => {
      if (path === '/yandex/artist/7') return { data: { id: '7', albums: [] } };
      const offset = Number(/offset=(\d+)/.exec(path)![1]);
      if (path.includes('/tracks')) return { data: { items: items(offset, 100), page: { nextOffset: offset + 50 } } };
      return { data: { items: [], page: { nextOffset: null } } };
    };
    const artist = await getYandexCollection('artist', '7');
    expect(paths.filter((p) => p.includes('/tracks'))).toHaveLength(1);
    expect(artist.tracks).toHaveLength(100);
    expect(artist.collectionStatus).toEqual({ complete: false, cut: true });
  });
});

describe('answers read within bounds', () => {
  const stream = (chunk: number, chunks: number) =>
    new ReadableStream<Uint8Array>({
      pull(controller) {
        if (chunks-- > 0) controller.enqueue(new Uint8Array(chunk).fill(0x20));
        else return new Promise<void>(() => undefined);
        return undefined;
      },
    });

  it('an answer larger than the limit is an unexpected answer, not a frozen page', async () => {
    answer = () => new Response(stream(1024 * 1024, 64), { headers: { 'content-type': 'application/json' } });
    expect(await failure(listLikedTracks)).toEqual(UNEXPECTED);
  });

  it("a body still arriving at the request's limit is a broken connection", async () => {
    answer = () => new Response(stream(10, 1));
    const error = await apiRequest('/liked-tracks', { limitMs: 50 }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiNetworkError);
    expect((error as Error).message).toBe(CONNECTION_BROKE_TEXT);
  });
});
