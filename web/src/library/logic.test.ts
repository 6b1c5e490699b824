import { describe, expect, it, vi } from 'vitest';
import { ApiError, ApiNetworkError } from '../api';
import type { Playlist } from '../api/types';
import { moveRow } from './reorder';
import {
  addedNotice,
  addSelection,
  dedupeItems,
  filterTracks,
  newestFirst,
  orderItems,
  PICK_LIMIT,
  pickerKey,
  resolvedServiceId,
  selectAll,
  visiblePlaylists,
  type PickerItem,
} from './logic';

const U1 = '0f8fad5b-d9cb-469f-a165-70867728950e';
const U2 = '1f8fad5b-d9cb-469f-a165-70867728950e';
const U3 = '2f8fad5b-d9cb-469f-a165-70867728950e';

const track = (id: string, artist = 'A', title = 'T', extra: Partial<PickerItem> = {}) =>
  ({ id, artist, title, ...extra }) as PickerItem;
const txt = (id: string, resolvedTrackId: string | null, extra: Partial<PickerItem> = {}) =>
  ({ id, artist: 'A', title: id, resolvedTrackId, ...extra }) as PickerItem;
const playlist = (id: string, extra: Partial<Playlist> = {}) =>
  ({ id, name: id, sourceProvider: 'manual', ...extra }) as Playlist;
const answer = (addedCount: number, skippedCount = 0) => ({ playlist: playlist('target'), addedCount, skippedCount });

describe('picker keys', () => {
  it.each([
    ['resolved text entry', txt('x', U1), U1, U1],
    ['unresolved text entry', txt('x', null), null, 'txt:x'],
    ['unresolved text entry with a UUID id', txt(U3, null), null, `txt:${U3}`],
    ['service track', track(U2), U2, U2],
    ['provider track', track('sp:123'), null, 'track:sp:123'],
  ])('%s', (_name, item, id, key) => {
    expect(resolvedServiceId(item)).toBe(id);
    expect(pickerKey(item)).toBe(key);
  });

  it('de-duplicates by key, the later in place, and drops unavailable items', () => {
    const items = dedupeItems([
      track(U1, 'first'),
      track('sp:1', 'x', 'y', { available: false }),
      txt('t', U1),
      track(U2),
    ]);
    expect(items.map((i) => [pickerKey(i), i.artist])).toEqual([
      [U1, 'A'],
      [U2, 'A'],
    ]);
  });

  it('select all stops at the limit', () => {
    const rows = Array.from({ length: 2600 }, (_, i) => track(`sp:${i}`));
    expect(selectAll(new Map(), rows).size).toBe(PICK_LIMIT);
  });
});

describe('lists', () => {
  it('filters on lower-case artist and title', () => {
    const list = [track('1', 'Lumen', 'Свет'), track('2', 'Other', 'Night')];
    expect(filterTracks(list, 'lumen св').map((t) => t.id)).toEqual(['1']);
    expect(filterTracks(list, '').length).toBe(2);
  });

  it("reads a row's artist and title once, however many keys are typed", () => {
    let reads = 0;
    const row = {
      id: 'x',
      artist: 'Lumen',
      get title() {
        reads += 1;
        return 'Свет';
      },
    };
    for (const filter of ['с', 'св', 'све', 'lumen', 'nothing']) filterTracks([row], filter);
    expect(reads).toBe(1);
    expect(filterTracks([row], 'СВЕТ')).toEqual([row]);
  });

  it('sorts newest first; a date that does not parse counts as 0', () => {
    const list = [
      playlist('old', { createdAt: '2020-01-01T00:00:00Z' }),
      playlist('bad', { createdAt: 'never' }),
      playlist('new', { createdAt: '2024-01-01T00:00:00Z', updatedAt: '2019-01-01T00:00:00Z' }),
    ];
    expect(newestFirst(list).map((p) => p.id)).toEqual(['new', 'old', 'bad']);
    expect(visiblePlaylists(list, 'all', 'updatedAt', '', 'Я').map((p) => p.id)[2]).toBe('bad');
  });

  it('filters playlists by source and by name and author, the user standing in for a missing author', () => {
    const list = [playlist('Мой', {}), playlist('Чужой', { sourceProvider: 'spotify', sourceAuthor: 'Кто-то' })];
    expect(visiblePlaylists(list, 'spotify', 'createdAt', '', 'Я').map((p) => p.id)).toEqual(['Чужой']);
    expect(visiblePlaylists(list, 'all', 'createdAt', '  ВАСЯ ', 'Вася').map((p) => p.id)).toEqual(['Мой']);
  });

  it('a reorder sends the whole list with 0-based positions', () => {
    expect(orderItems(moveRow(['a', 'b', 'c'], 0, 2), 'trackId')).toEqual([
      { trackId: 'b', position: 0 },
      { trackId: 'c', position: 1 },
      { trackId: 'a', position: 2 },
    ]);
    expect(moveRow(['a'], 0, 3)).toEqual(['a']);
  });

  it.each([
    [2, 0, 'Добавлено треков: 2'],
    [2, 1, 'Добавлено треков: 2, пропущено: 1'],
    [0, 3, 'Все выбранные треки уже в плейлисте'],
  ])('notice for %i added, %i skipped', (added, skipped, text) => {
    expect(addedNotice(added, skipped)).toBe(text);
  });
});

describe('adding the selection', () => {
  const deps = () => ({
    addLibraryTxtToPlaylist: vi.fn(async (_id: string, ids: string[]) => answer(ids.length)),
    addTracksToPlaylist: vi.fn(async (_id: string, ids: string[]) => answer(ids.length, 1)),
    resolveTrack: vi.fn(async ({ title }: { title?: string }) => {
      if (title === 'missing') throw new ApiError(404, 'NOT_FOUND', 'not found');
      return { id: title === 'b' ? U2 : U3, artist: 'A', title: String(title) };
    }),
    progress: vi.fn(),
    added: vi.fn(),
  });
  const select = (items: PickerItem[]) => new Map(items.map((i) => [pickerKey(i), i]));

  it('adds what resolves, keeps the rest selected, and reports text entries and tracks as one count', async () => {
    const d = deps();
    const library = txt('lib1', null, { libraryTxtId: 'lib1' });
    const selection = select([library, track(U1), track('sp:b', 'A', 'b'), track('sp:m', 'A', 'missing')]);
    const memo = new Map<string, string>();
    const out = await addSelection('target', selection, memo, d);
    expect(d.addLibraryTxtToPlaylist).toHaveBeenCalledWith('target', ['lib1']);
    expect(d.addTracksToPlaylist).toHaveBeenCalledWith('target', [U1, U2]);
    expect(d.added.mock.calls).toEqual([
      [answer(1), ['txt:lib1']],
      [answer(2, 1), [U1, 'track:sp:b']],
    ]);
    expect(out.remaining).toEqual(['track:sp:m']);
    expect(memo.get('track:sp:b')).toBe(U2);
    expect(d.progress).toHaveBeenCalledWith('Подготовка 3 из 4');
  });

  it('a remembered id is not resolved again', async () => {
    const d = deps();
    const item = track('sp:b', 'A', 'b');
    await addSelection('target', select([item]), new Map([['track:sp:b', U3]]), d);
    expect(d.resolveTrack).not.toHaveBeenCalled();
    expect(d.addTracksToPlaylist).toHaveBeenCalledWith('target', [U3]);
  });

  it.each([
    ['rate limit', new ApiError(429, 'RATE_LIMITED', 'slow down')],
    ['network', new ApiNetworkError()],
  ])('a %s failure stops resolving; what resolved before is still added', async (_name, error) => {
    const d = deps();
    d.resolveTrack.mockImplementation(async ({ title }: { title?: string }) => {
      if (title === 'b') return { id: U2, artist: 'A', title: 'b' };
      throw error;
    });
    const items = [track('sp:b', 'A', 'b'), ...Array.from({ length: 50 }, (_, i) => track(`sp:${i}`, 'A', `x${i}`))];
    const out = await addSelection('target', select(items), new Map(), d);
    expect(d.resolveTrack).toHaveBeenCalledTimes(2);
    expect(d.addTracksToPlaylist).toHaveBeenCalledWith('target', [U2]);
    expect(out.remaining).toHaveLength(50);
    expect(out.stopped).toBe(error);
  });

  it('a failed batch call rejects after the text entries already added were handed over', async () => {
    const d = deps();
    d.addTracksToPlaylist.mockRejectedValue(new ApiError(500, 'X', 'boom'));
    const library = txt('lib1', null, { libraryTxtId: 'lib1' });
    await expect(addSelection('target', select([library, track(U1)]), new Map(), d)).rejects.toBeInstanceOf(ApiError);
    expect(d.added.mock.calls).toEqual([[answer(1), ['txt:lib1']]]);
  });
});
