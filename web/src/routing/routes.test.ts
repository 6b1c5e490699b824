import { describe, expect, it } from 'vitest';
import type { AppState } from '../store';
import { catalogCollectionRoute, collectionPath, routeFromAddress, viewAddress } from './routes';

describe('routeFromAddress', () => {
  it.each([
    ['/', '', { view: 'library', librarySection: 'tracks' }],
    ['/library/', '', { view: 'library', librarySection: 'tracks' }],
    ['/downloads', '', { view: 'library', librarySection: 'tracks' }],
    ['/home', '', { view: 'home' }],
    ['/profile', '', { view: 'settings' }],
    ['/playlists', '', { view: 'library', librarySection: 'playlists' }],
    ['/queues//', '', { view: 'library', librarySection: 'queues' }],
    [
      '/search',
      '?q=%20%20a%20%20%20b%20&type=albums',
      { view: 'search', searchQuery: 'a b', searchSubmittedQuery: 'a b', searchCategory: 'albums' },
    ],
    ['/search', '?type=artists', { view: 'search', searchQuery: '', searchCategory: 'artists' }],
    ['/search', '?q=x&type=tracks', { view: 'search', searchQuery: 'x', searchCategory: 'all' }],
    ['/playlist/abc', '', { view: 'playlist', routePlaylistId: 'abc' }],
    ['/playlist/a%2Fb', '', { view: 'library', routePlaylistId: null }],
    ['/playlist/a%5Cb', '', { view: 'library' }],
    ['/playlist/%E0%A4%A', '', { view: 'library' }],
    ['/playlist/', '', { view: 'library' }],
    [
      '/soundcloud/artist/id/123',
      '',
      { view: 'collection', routeCollection: { type: 'artist', id: '123', bySlug: false } },
    ],
    [
      '/soundcloud/artist/some-slug',
      '',
      {
        view: 'collection',
        routeCollection: { type: 'artist', id: 'some-slug', provider: 'soundcloud', bySlug: true },
      },
    ],
    [
      '/search/artist/slug',
      '',
      { view: 'collection', routeCollection: { type: 'artist', id: 'slug', provider: 'soundcloud', bySlug: true } },
    ],
    [
      '/spotify/artist/9',
      '',
      { view: 'collection', routeCollection: { type: 'artist', id: '9', provider: 'spotify', bySlug: false } },
    ],
    ['/yandex/album/5', '', { view: 'collection', routeCollection: { type: 'album', id: '5', provider: 'yandex' } }],
    [
      '/deezer/playlist/p%20q',
      '',
      { view: 'collection', routeCollection: { type: 'playlist', id: 'p q', provider: 'deezer' } },
    ],
    ['/napster/album/5', '', { view: 'library' }],
    ['/spotify/track/5', '', { view: 'library' }],
  ])('%s%s', (path, search, expected) => {
    expect(routeFromAddress(path, search)).toMatchObject(expected);
  });

  it('cuts the query to 500 characters', () => {
    const route = routeFromAddress('/search', `?q=${'x'.repeat(600)}`);
    expect(route.searchQuery).toHaveLength(500);
  });
});

const state = (partial: Partial<AppState>) =>
  ({
    view: 'library',
    librarySection: 'tracks',
    searchCategory: 'all',
    searchSubmittedQuery: '',
    routePlaylistId: null,
    routeCollection: null,
    ...partial,
  }) as AppState;

describe('viewAddress', () => {
  it.each([
    [{ view: 'home' }, 'home'],
    [{ view: 'settings' }, 'profile'],
    [{ view: 'library' }, 'library'],
    [{ view: 'library', librarySection: 'playlists' }, 'playlists'],
    [{ view: 'library', librarySection: 'queues' }, 'queues'],
    [{ view: 'playlist', routePlaylistId: 'a b' }, 'playlist/a%20b'],
    [{ view: 'playlist' }, null],
    [{ view: 'collection' }, null],
    [{ view: 'downloads' }, null],
    [{ view: 'search' }, 'search'],
    [{ view: 'search', searchCategory: 'albums' }, 'search'],
    [{ view: 'search', searchSubmittedQuery: 'a b', searchCategory: 'albums' }, 'search?q=a+b&type=albums'],
    [{ view: 'search', searchSubmittedQuery: 'x&y' }, 'search?q=x%26y'],
  ] as Array<[Partial<AppState>, string | null]>)('%o → %s', (partial, expected) => {
    expect(viewAddress(state(partial))).toBe(expected);
  });
});

describe('collectionPath', () => {
  it.each([
    [{ type: 'artist', id: '123', bySlug: false }, 'soundcloud/artist/id/123'],
    [{ type: 'artist', id: 'slug', bySlug: true, provider: 'soundcloud' }, 'soundcloud/artist/slug'],
    [{ type: 'album', id: 'x/y' }, 'soundcloud/album/x%2Fy'],
    [{ type: 'artist', id: '9', provider: 'spotify', bySlug: false }, 'spotify/artist/9'],
    [{ type: 'playlist', id: '1', provider: 'deezer' }, 'deezer/playlist/1'],
  ] as const)('%o → %s', (route, expected) => {
    expect(collectionPath(route)).toBe(expected);
  });

  it('round-trips through the address', () => {
    for (const route of [
      { type: 'artist', id: '123', bySlug: false },
      { type: 'artist', id: 'slug', bySlug: true, provider: 'soundcloud' },
      { type: 'album', id: 'a b', provider: 'yandex' },
    ] as const) {
      const back = routeFromAddress(`/${collectionPath(route)}`).routeCollection!;
      expect(back.type).toBe(route.type);
      expect(back.id).toBe(route.id);
      expect(back.bySlug ?? false).toBe('bySlug' in route ? route.bySlug : false);
    }
  });
});

describe('catalogCollectionRoute', () => {
  const item = (extra: Record<string, unknown>) => ({
    id: '77',
    type: 'artists',
    sourceProvider: 'soundcloud',
    url: null,
    ...extra,
  });
  it.each([
    [item({ type: 'tracks' }), null],
    [item({ url: 'https://soundcloud.com/Some_Artist-1' }), { type: 'artist', id: 'some_artist-1', bySlug: true }],
    [item({ url: 'https://m.soundcloud.com/abc/' }), { type: 'artist', id: 'abc', bySlug: true }],
    [item({ url: 'https://www.soundcloud.com/abc/sets' }), { type: 'artist', id: '77', bySlug: false }],
    [item({ url: 'http://soundcloud.com/abc' }), { type: 'artist', id: '77', bySlug: false }],
    [item({ url: 'https://soundcloud.com/a.b' }), { type: 'artist', id: '77', bySlug: false }],
    [item({ type: 'albums' }), { type: 'album', id: '77' }],
    [item({ type: 'playlists' }), { type: 'playlist', id: '77' }],
    [item({ sourceProvider: 'spotify' }), { type: 'artist', id: '77', bySlug: false, provider: 'spotify' }],
    [item({ sourceProvider: 'yandex', type: 'albums' }), { type: 'album', id: '77', provider: 'yandex' }],
    [item({ sourceProvider: 'deezer', type: 'other' }), { type: 'playlist', id: '77', provider: 'deezer' }],
  ])('%o → %o', (input, expected) => {
    expect(catalogCollectionRoute(input)).toEqual(expected);
  });
});
