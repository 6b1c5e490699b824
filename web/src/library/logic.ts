import { ApiError, ApiNetworkError, isUuid } from '../api';
import type { Playlist, Track, TxtTrack } from '../api/types';

export const PICK_LIMIT = 2500;
export const NOT_ADDED = (count: number) => `Не добавлено: ${count}. Повторите попытку для оставшихся треков.`;
export const ADD_FAILED = 'Не удалось добавить треки.';
export const ALL_ALREADY_THERE = 'Все выбранные треки уже в плейлисте';

export type PickerItem = (Track | TxtTrack) & { libraryTxtId?: string };

/** The service track behind a row: a resolved text entry, or a track with a service id. */
export function resolvedServiceId(item: Partial<PickerItem>): string | null {
  // A text entry's own id names the entry, not a service track, even when it is a UUID.
  if ('resolvedTrackId' in item) {
    const resolved = (item as TxtTrack).resolvedTrackId;
    return typeof resolved === 'string' && resolved ? resolved : null;
  }
  return isUuid(item.id) ? String(item.id) : null;
}

export function pickerKey(item: PickerItem): string {
  const id = resolvedServiceId(item);
  if (id) return id;
  return ('resolvedTrackId' in item ? 'txt:' : 'track:') + item.id;
}

/** Keeps one item per key, the later in the earlier's place, and drops unavailable ones. */
export function dedupeItems(items: PickerItem[]): PickerItem[] {
  const byKey = new Map<string, PickerItem>();
  for (const item of items) {
    if (item.available === false) continue;
    byKey.set(pickerKey(item), item);
  }
  return [...byKey.values()];
}

// Rows are never changed in place (a reload brings new objects), so each one's
// lower-case text is worked out once, not on every key typed into a filter.
const searchKeys = new WeakMap<object, string>();

/** The lower-case text a filter looks in: artist, then title. */
export function searchKey(track: Pick<Track, 'artist' | 'title'>): string {
  let key = searchKeys.get(track);
  if (key === undefined) {
    key = `${String(track.artist ?? '').toLowerCase()} ${String(track.title ?? '').toLowerCase()}`;
    searchKeys.set(track, key);
  }
  return key;
}

export function matchesTrack(track: Pick<Track, 'artist' | 'title'>, filter: string): boolean {
  const needle = filter.toLowerCase();
  return !needle || searchKey(track).includes(needle);
}

export function filterTracks<T extends Pick<Track, 'artist' | 'title'>>(tracks: T[], filter: string): T[] {
  const needle = filter.toLowerCase();
  return needle ? tracks.filter((t) => searchKey(t).includes(needle)) : tracks;
}

export function dateValue(text: unknown): number {
  const value = typeof text === 'string' ? Date.parse(text) : NaN;
  return Number.isFinite(value) ? value : 0;
}

export function newestFirst(playlists: Playlist[], key: 'createdAt' | 'updatedAt' = 'createdAt'): Playlist[] {
  return playlists
    .map((p, i) => ({ p, i, t: dateValue(p[key]) }))
    .sort((a, b) => b.t - a.t || a.i - b.i)
    .map((x) => x.p);
}

export type PlaylistSource = 'all' | 'manual' | 'soundcloud' | 'spotify' | 'yandex' | 'deezer';

export function visiblePlaylists(
  playlists: Playlist[],
  source: PlaylistSource,
  sort: 'createdAt' | 'updatedAt',
  search: string,
  userName: string,
): Playlist[] {
  const needle = search.trim().toLowerCase();
  const kept = playlists.filter((p) => {
    if (source !== 'all' && p.sourceProvider !== source) return false;
    if (!needle) return true;
    return `${p.name.toLowerCase()} ${(p.sourceAuthor || userName).toLowerCase()}`.includes(needle);
  });
  return newestFirst(kept, sort);
}

/** Russian digit grouping: 12 345. */
export function groupDigits(n: number): string {
  return String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');
}

/** The selection with every given row added, never beyond the limit. */
export function selectAll(
  selection: Map<string, PickerItem>,
  rows: PickerItem[],
  limit = PICK_LIMIT,
): Map<string, PickerItem> {
  const next = new Map(selection);
  for (const row of rows) {
    if (next.size >= limit) break;
    next.set(pickerKey(row), row);
  }
  return next;
}

export interface BatchAnswer {
  playlist: Playlist;
  addedCount: number;
  skippedCount: number;
}

export interface AddDeps {
  addLibraryTxtToPlaylist(id: string, ids: string[]): Promise<BatchAnswer>;
  addTracksToPlaylist(id: string, ids: string[]): Promise<BatchAnswer>;
  resolveTrack(body: { artist?: string; title?: string; soundcloudUrl?: string | null }): Promise<Track>;
  progress(text: string): void;
  /** Each call's answer as it arrives, with the keys it added (they leave the selection). */
  added(answer: BatchAnswer, keys: string[]): void;
}

export interface AddOutcome {
  /** Keys still selected: items not resolved, or not tried after the service refused. */
  remaining: string[];
  /** The error that stopped the run before everything was tried, if any. */
  stopped: unknown;
}

/** Failures after which resolving more tracks is pointless: no network, or too many requests. */
export function stopsResolving(error: unknown): boolean {
  return error instanceof ApiNetworkError || (error instanceof ApiError && error.status === 429);
}

/**
 * Adds the selection to the playlist: library text entries in one call, then every
 * other item resolved to a service id (memo first) and added in one batch. Each
 * answer is handed over as soon as it arrives, so a later failure cannot lose it.
 */
export async function addSelection(
  playlistId: string,
  selection: Map<string, PickerItem>,
  memo: Map<string, string>,
  deps: AddDeps,
): Promise<AddOutcome> {
  const remaining = new Map(selection);
  const txtKeys = [...remaining].filter(([, item]) => item.libraryTxtId).map(([key]) => key);
  if (txtKeys.length) {
    deps.progress('Добавление в плейлист…');
    const ids = txtKeys.map((key) => String(remaining.get(key)!.libraryTxtId));
    const answer = await deps.addLibraryTxtToPlaylist(playlistId, ids);
    for (const key of txtKeys) remaining.delete(key);
    deps.added(answer, txtKeys);
  }
  const others = [...remaining];
  const total = selection.size;
  const resolved: Array<[string, string]> = [];
  let stopped: unknown = null;
  for (let i = 0; i < others.length; i += 1) {
    const [key, item] = others[i];
    deps.progress(`Подготовка ${i + 1} из ${total}`);
    let id = memo.get(key) ?? resolvedServiceId(item);
    if (!id) {
      try {
        const track = await deps.resolveTrack({
          artist: item.artist,
          title: item.title,
          ...(typeof (item as Track).soundcloudUrl === 'string'
            ? { soundcloudUrl: (item as Track).soundcloudUrl }
            : {}),
        });
        id = isUuid(track?.id) ? track.id : null;
      } catch (error) {
        if (stopsResolving(error)) {
          stopped = error;
          break;
        }
        id = null;
      }
      if (id) memo.set(key, id);
    }
    if (id) resolved.push([key, id]);
  }
  if (resolved.length) {
    deps.progress('Добавление в плейлист…');
    const answer = await deps.addTracksToPlaylist(playlistId, [...new Set(resolved.map(([, id]) => id))]);
    const keys = resolved.map(([key]) => key);
    for (const key of keys) remaining.delete(key);
    deps.added(answer, keys);
  }
  return { remaining: [...remaining.keys()], stopped };
}

/** The notice after adding: counts of added and skipped tracks. */
export function addedNotice(added: number, skipped: number): string {
  if (added <= 0) return ALL_ALREADY_THERE;
  return `Добавлено треков: ${added}` + (skipped > 0 ? `, пропущено: ${skipped}` : '');
}

/** The whole order of a list as the service takes it: each id with its 0-based position. */
export function orderItems<K extends string>(ids: string[], key: K): Array<Record<K, string> & { position: number }> {
  return ids.map((id, position) => ({ [key]: id, position }) as Record<K, string> & { position: number });
}
