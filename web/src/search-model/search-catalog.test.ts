import { describe, expect, it } from 'vitest';
import type { CatalogCollection } from '../api/types';
import { createResultsCache, RESULTS_CACHE_LIMIT } from './cache';
import { collectionTracks, filterTracks, incompleteHint, providerName, sortArtistItems } from './catalog';

const empty = { tracks: [], artists: [], albums: [], playlists: [] };

describe('results cache', () => {
  it('drops the oldest entry when the 31st distinct search is stored', () => {
    const cache = createResultsCache();
    for (let i = 0; i <= RESULTS_CACHE_LIMIT; i++) cache.set('u', 'spotify', `q${i}`, empty);
    expect(cache.size()).toBe(RESULTS_CACHE_LIMIT);
    expect(cache.get('u', 'spotify', 'q0')).toBeUndefined();
    expect(cache.get('u', 'spotify', 'q1')).toBe(empty);
  });

  it('moves an entry stored again to the newest place', () => {
    const cache = createResultsCache(2);
    const fresh = { ...empty, tracks: [{ id: 't', artist: 'a', title: 'b' }] };
    cache.set('u', 'deezer', 'a', empty);
    cache.set('u', 'deezer', 'b', empty);
    cache.set('u', 'deezer', 'a', fresh);
    cache.set('u', 'deezer', 'c', empty);
    expect(cache.get('u', 'deezer', 'b')).toBeUndefined();
    expect(cache.get('u', 'deezer', 'a')).toBe(fresh);
  });

  it('keeps users, providers and queries apart, even where joined texts would collide', () => {
    const cache = createResultsCache();
    cache.set('u', 'spotify', 'x', empty);
    expect(cache.get('v', 'spotify', 'x')).toBeUndefined();
    expect(cache.get('u', 'deezer', 'x')).toBeUndefined();
    cache.set('a,b', 'c', 'd', empty);
    expect(cache.get('a', 'b,c', 'd')).toBeUndefined();
  });
});

describe('artist sorts', () => {
  const items = [
    { id: 'a', playbackCount: 5, createdAt: '2020-01-01T00:00:00Z' },
    { id: 'b', createdAt: 'not a date' },
    { id: 'c', playbackCount: 9, createdAt: '2022-01-01T00:00:00Z' },
    { id: 'd', playbackCount: 5, createdAt: '2021-01-01T00:00:00Z' },
  ];
  it.each([
    ['popular', ['c', 'a', 'd', 'b']],
    ['newest', ['c', 'd', 'a', 'b']],
    ['oldest', ['b', 'a', 'd', 'c']],
  ] as const)('%s', (sort, ids) => {
    expect(sortArtistItems(items, sort).map((i) => i.id)).toEqual(ids);
    expect(items.map((i) => i.id)).toEqual(['a', 'b', 'c', 'd']);
  });
});

describe('catalog page tracks', () => {
  const item = (id: string, extra: Record<string, unknown> = {}) => ({
    id,
    type: 'tracks',
    sourceProvider: 'soundcloud',
    title: `T${id}`,
    ...extra,
  });

  it('sorts an artist by its own tracks before they become player tracks', () => {
    const collection = {
      subtitle: 'Artist',
      tracks: [item('x')],
      artistTracks: [
        item('1', { createdAt: '2019-01-01T00:00:00Z', subtitle: 'Own' }),
        item('2', { createdAt: '2023-01-01T00:00:00Z' }),
      ],
    } as unknown as CatalogCollection;
    const tracks = collectionTracks(collection, 'soundcloud', true, 'newest');
    expect(tracks.map((t) => [t.id, t.artist, t.createdAt])).toEqual([
      ['2', 'Artist', '2023-01-01T00:00:00Z'],
      ['1', 'Own', '2019-01-01T00:00:00Z'],
    ]);
    expect(tracks[0]).toMatchObject({ sourceProvider: 'soundcloud', streamUrl: '', lastUsedAt: null });
  });

  it('keeps the service order of an album and takes other providers as catalog tracks', () => {
    const collection = {
      tracks: [item('2', { playbackCount: 1 }), item('1', { playbackCount: 9, subtitle: 'S' })],
    } as unknown as CatalogCollection;
    const tracks = collectionTracks(collection, 'spotify', false, 'popular');
    expect(tracks.map((t) => t.id)).toEqual(['2', '1']);
    expect(tracks[1]).toMatchObject({ sourceProvider: 'spotify', artist: 'S', playbackMode: 'widevine' });
  });

  it('falls back to the page tracks for an artist without own tracks, and to "SoundCloud" for the artist', () => {
    const collection = { tracks: [item('1')], artistTracks: [] } as unknown as CatalogCollection;
    expect(collectionTracks(collection, 'soundcloud', true, 'popular')[0].artist).toBe('SoundCloud');
  });

  it('filters by lower-case artist and title', () => {
    const tracks = [
      { id: '1', artist: 'Night Ferry', title: 'Foghorn' },
      { id: '2', artist: 'Lumen', title: 'Night Swim' },
    ];
    expect(filterTracks(tracks, '  ferry fog ').map((t) => t.id)).toEqual(['1']);
    expect(filterTracks(tracks, 'NIGHT').map((t) => t.id)).toEqual(['1', '2']);
    expect(filterTracks(tracks, '   ')).toBe(tracks);
  });

  it.each([
    [{ complete: false }, 'spotify', true, 'Дискография загружена не полностью. Попробуйте обновить страницу.'],
    [{ complete: false }, 'deezer', false, 'Коллекция загружена не полностью. Попробуйте обновить страницу.'],
    [{ complete: false }, 'yandex', true, null],
    [{ complete: true }, 'deezer', false, null],
    [undefined, 'deezer', false, null],
  ])('incomplete hint for %o from %s', (status, provider, artist, hint) => {
    const collection = { tracks: [], collectionStatus: status } as CatalogCollection;
    expect(incompleteHint(collection, provider, artist)).toBe(hint);
  });

  it.each([
    ['spotify', 'Spotify'],
    ['soundcloud', 'SoundCloud'],
    ['yandex', 'Яндекс Музыка'],
    ['deezer', 'Deezer'],
    ['manual', 'manual'],
  ])('providerName(%s)', (word, name) => {
    expect(providerName(word)).toBe(name);
  });
});
