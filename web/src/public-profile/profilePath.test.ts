import { describe, expect, it } from 'vitest';
import {
  filterTracks,
  firstSection,
  formatCount,
  formatJoinDate,
  isListPage,
  isProfileFacts,
  listPath,
  lowerCounts,
  parseProfilePath,
  profileSections,
  withCursor,
} from './profilePath';

const PLAYLIST = '0f8c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b';

describe('parseProfilePath', () => {
  it.each<[string, { account: string; playlistId: string | null } | null]>([
    ['/users/100001', { account: '100001', playlistId: null }],
    ['/users/100001/', { account: '100001', playlistId: null }],
    ['/USERS/7', { account: '7', playlistId: null }],
    ['/users/1234567890123456', { account: '1234567890123456', playlistId: null }],
    [`/users/42/playlists/${PLAYLIST}`, { account: '42', playlistId: PLAYLIST }],
    [`/users/42/Playlists/${PLAYLIST.toUpperCase()}/`, { account: '42', playlistId: PLAYLIST.toUpperCase() }],
    ['/users/0100001', null],
    ['/users/12345678901234567', null],
    ['/users/', null],
    ['/users', null],
    ['/users/abc', null],
    ['/users/42//', null],
    ['/users/42/playlists/', null],
    [`/users/42/playlists/${PLAYLIST}x`, null],
    ['/users/42/playlists/zzzzzzzz-3c4d-4e5f-8a9b-0c1d2e3f4a5b', null],
    ['/users/42/likes', null],
    ['/users/4%32', null],
  ])('%s', (path, parsed) => {
    expect(parseProfilePath(path)).toEqual(parsed);
  });
});

describe('list paths', () => {
  it.each([
    ['42', 'all', null, '/users/42/tracks?section=all'],
    ['42', 'txt', null, '/users/42/tracks?section=txt'],
    ['42', 'playlists', null, '/users/42/playlists'],
    ['42', 'all', PLAYLIST, `/users/42/playlists/${PLAYLIST}/tracks`],
  ] as const)('%s %s %s', (account, section, playlist, path) => {
    expect(listPath(account, section, playlist)).toBe(path);
  });

  it.each([
    ['/users/42/playlists', 'NTA', '/users/42/playlists?cursor=NTA'],
    ['/users/42/tracks?section=all', 'a+b=', '/users/42/tracks?section=all&cursor=a%2Bb%3D'],
  ])('%s with cursor %s', (path, cursor, out) => {
    expect(withCursor(path, cursor)).toBe(out);
  });
});

describe('sections', () => {
  const counts = { library: { all: 12345, liked: 8, txt: 12337 }, playlists: 3 };
  it.each([
    [{ libraryPublic: true, playlistsPublic: true }, ['all', 'liked', 'txt', 'playlists'], 'all'],
    [{ libraryPublic: true, playlistsPublic: false }, ['all', 'liked', 'txt'], 'all'],
    [{ libraryPublic: false, playlistsPublic: true }, ['playlists'], 'playlists'],
    [{ libraryPublic: false, playlistsPublic: false }, [], 'all'],
  ])('%j', (profile, keys, first) => {
    expect(profileSections(profile, counts).map((s) => s.key)).toEqual(keys);
    expect(firstSection(profile)).toBe(first);
  });

  it('counts missing answers as zero and writes counts with Russian grouping', () => {
    expect(profileSections({ libraryPublic: true }, null).map((s) => s.count)).toEqual([0, 0, 0]);
    expect(formatCount(12345).replace(/\s/g, ' ')).toBe('12 345');
  });

  it('lowers the all and liked counts, never below zero', () => {
    expect(lowerCounts({ library: { all: 3, liked: 1, txt: 2 }, playlists: 1 }, 2)).toEqual({
      library: { all: 1, liked: 0, txt: 2 },
      playlists: 1,
    });
    expect(lowerCounts(null, 1)).toBeNull();
  });
});

describe('filterTracks', () => {
  const items = [
    { artist: 'Night Ferry', title: 'Foghorn' },
    { artist: 'Белые ночи', title: 'Нева' },
  ];
  it.each([
    ['', 2],
    ['   ', 2],
    ['ferry fog', 1],
    [' НЕВА ', 1],
    ['ночи нева', 1],
    ['foghorn night', 0],
  ])('"%s" keeps %i', (filter, n) => {
    expect(filterTracks(items, filter)).toHaveLength(n);
  });
});

describe('formatJoinDate', () => {
  it.each([
    ['2024-03-01T10:00:00.000Z', '1 марта 2024'],
    ['2023-11-20T12:00:00.000Z', '20 ноября 2023'],
    ['not a date', ''],
    [null, ''],
  ])('%s', (iso, text) => {
    expect(formatJoinDate(iso)).toBe(text);
  });
});

describe('answer shapes', () => {
  it.each<[string, unknown, boolean]>([
    ['a full profile', { name: 'Меломан', username: 'm', accountNumber: 100004, createdAt: '2023-11-20' }, true],
    ['an empty profile', {}, true],
    ['nulls', { name: null, username: null, accountNumber: null, createdAt: null }, true],
    ['a text account number', { accountNumber: '100004' }, true],
    ['a numeric name', { name: 5 }, false],
    ['an object user name', { username: {} }, false],
    ['an object account number', { accountNumber: {} }, false],
    ['a list', [], false],
    ['nothing', undefined, false],
  ])('profile: %s', (_what, value, ok) => {
    expect(isProfileFacts(value)).toBe(ok);
  });

  it.each<[string, unknown, boolean]>([
    ['tracks with a cursor', { items: [{ id: 'a', title: 'T', artist: 'A' }], nextCursor: 'c' }, true],
    ['playlists on the last page', { items: [{ id: 'p', name: 'N', description: null }], nextCursor: null }, true],
    ['no items', { nextCursor: null }, false],
    ['items that are not a list', { items: {} }, false],
    ['an item without an id', { items: [{ title: 'T' }] }, false],
    ['an item title that is not text', { items: [{ id: 'a', title: ['T'] }] }, false],
    ['a cursor that is not text', { items: [], nextCursor: 2 }, false],
  ])('list page: %s', (_what, value, ok) => {
    expect(isListPage(value)).toBe(ok);
  });
});
