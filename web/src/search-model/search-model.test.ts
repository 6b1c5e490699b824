import { describe, expect, it } from 'vitest';
import type { Playlist } from '../api/types';
import {
  addSearchHistory,
  canonicalSoundCloudUrl,
  collectionKey,
  dedupeTracks,
  findLibraryCollection,
  isProfileIncomplete,
  normalizeSpaces,
  secondsUntil,
} from './index';

describe('isProfileIncomplete', () => {
  it.each([
    [{ profileCompleted: true, username: 'u', displayName: 'D' }, false],
    [{ profileCompleted: false, username: 'u', displayName: 'D' }, true],
    [{ profileCompleted: true, username: '  ', displayName: 'D' }, true],
    [{ profileCompleted: true, username: 'u' }, true],
    [{ username: 'u', displayName: 'D' }, false],
  ])('%o → %s', (user, expected) => expect(isProfileIncomplete({ id: '1', ...user })).toBe(expected));
});

describe('secondsUntil', () => {
  const now = Date.parse('2026-01-01T00:00:00.000Z');
  it.each([
    ['2026-01-01T00:00:10.000Z', 10],
    ['2026-01-01T00:00:00.001Z', 1],
    ['2025-12-31T23:59:00.000Z', 0],
    ['', 0],
    ['not a time', 0],
  ])('%s → %i', (iso, expected) => expect(secondsUntil(iso, now)).toBe(expected));
});

describe('search history', () => {
  it('normalises, moves an equal query to the front regardless of case', () => {
    expect(addSearchHistory(['foo', 'bar'], '  Foo ')).toEqual(['Foo', 'bar']);
  });
  it('ignores queries shorter than two characters', () => {
    const history = ['x y'];
    expect(addSearchHistory(history, ' a ')).toBe(history);
  });
  it('keeps at most 20 entries', () => {
    const history = Array.from({ length: 20 }, (_, i) => `q${i}`);
    const next = addSearchHistory(history, 'new one');
    expect(next).toHaveLength(20);
    expect(next[0]).toBe('new one');
    expect(next.at(-1)).toBe('q18');
  });
  it('compares entries after normalising their blanks', () => {
    expect(addSearchHistory(['a   b', 'c'], 'A B')).toEqual(['A B', 'c']);
  });
  it('normalizeSpaces', () => expect(normalizeSpaces('  a \n\t b  ')).toBe('a b'));
});

describe('dedupeTracks', () => {
  it('keeps the first of each identity', () => {
    const tracks = [
      { id: '1', artist: 'A', title: 'T', soundcloudUrl: 'https://soundcloud.com/a/t' },
      { id: '2', artist: 'A', title: 'T', soundcloudUrl: 'https://soundcloud.com/a/t' },
      { id: '3', artist: 'A', title: 'T' },
      { id: '4', artist: 'A', title: 'T' },
      { id: '3', artist: 'B', title: 'U' },
      { id: '', artist: 'X', title: 'Y' },
      { id: '', artist: 'X', title: 'Y' },
    ];
    expect(dedupeTracks(tracks).map((t) => t.id)).toEqual(['1', '3', '4', '']);
  });
});

describe('canonicalSoundCloudUrl', () => {
  it.each([
    ['https://soundcloud.com/artist/set/', 'soundcloud.com/artist/set'],
    ['http://www.soundcloud.com/artist?x=1#y', 'soundcloud.com/artist'],
    ['https://m.soundcloud.com/a%20b///', 'soundcloud.com/a b'],
    ['https://SoundCloud.com/A', 'soundcloud.com/A'],
    ['ftp://soundcloud.com/a', null],
    ['https://evil.com/soundcloud.com/a', null],
    ['https://soundcloud.com.evil.test/a', null],
    ['not a url', null],
    ['', null],
    [null, null],
  ])('%s → %s', (input, expected) => expect(canonicalSoundCloudUrl(input)).toBe(expected));
});

describe('collectionKey', () => {
  it.each([
    [{ sourceProvider: 'spotify', type: 'albums', id: ' 42 ', url: null }, 'spotify:albums:42'],
    [
      { sourceProvider: 'soundcloud', type: 'playlists', id: '', url: 'https://soundcloud.com/a/sets/x/' },
      'soundcloud:playlists:soundcloud.com/a/sets/x',
    ],
    [{ sourceProvider: 'soundcloud', type: 'playlists', id: '', url: 'https://other.test/x' }, 'soundcloud:playlists:'],
  ])('%o → %s', (item, expected) => expect(collectionKey(item)).toBe(expected));
});

describe('findLibraryCollection', () => {
  const pl = (id: string, extra: Partial<Playlist>): Playlist => ({ id, name: id, sourceProvider: 'manual', ...extra });
  const playlists = [
    pl('manual', {}),
    pl('sp-album', { sourceProvider: 'spotify', sourceCollectionId: ' 7 ', sourceCollectionType: 'album' }),
    pl('sp-playlist', { sourceProvider: 'spotify', sourceCollectionId: '8', sourceCollectionType: 'playlist' }),
    pl('sp-untyped', { sourceProvider: 'spotify', sourceCollectionId: '9', sourceCollectionType: '' }),
    pl('sc-url', { sourceProvider: 'soundcloud', sourceCollectionUrl: 'https://www.soundcloud.com/a/sets/x' }),
    pl('sc-url-with-id', {
      sourceProvider: 'soundcloud',
      sourceCollectionId: '55',
      sourceCollectionUrl: 'https://soundcloud.com/a/sets/y',
    }),
  ];
  it.each([
    [{ sourceProvider: 'spotify', type: 'albums', id: '7' }, 'sp-album'],
    [{ sourceProvider: 'spotify', type: 'playlists', id: '7' }, null],
    [{ sourceProvider: 'spotify', type: 'playlist', id: '8' }, 'sp-playlist'],
    [{ sourceProvider: 'spotify', type: 'album', id: '9' }, 'sp-untyped'],
    [{ sourceProvider: 'deezer', type: 'album', id: '7' }, null],
    [{ sourceProvider: 'spotify', type: 'artists', id: '7' }, null],
    [{ sourceProvider: 'soundcloud', type: 'playlists', id: '', url: 'https://soundcloud.com/a/sets/x/' }, 'sc-url'],
    [{ sourceProvider: 'soundcloud', type: 'playlists', id: '99', url: 'https://soundcloud.com/a/sets/x' }, 'sc-url'],
    [{ sourceProvider: 'soundcloud', type: 'playlists', id: '98', url: 'https://soundcloud.com/a/sets/y' }, null],
    [{ sourceProvider: 'soundcloud', type: 'playlists', id: '55', url: null }, 'sc-url-with-id'],
  ])('%o → %s', (item, expected) => {
    expect(findLibraryCollection(item, playlists)?.id ?? null).toBe(expected);
  });
});
