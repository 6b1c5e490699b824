// How the page reads each record the service sends. A reader answers the record it can
// use, or null: a list drops the entries it cannot read and keeps the rest, a record the
// caller needs whole makes the answer unexpected. The same readers check what was kept on
// this device, so nothing reaches a view or storage unread.
import { isObject } from './client';
import type { CatalogItem, Playlist, PlaylistItem, SearchSuggestion, Session, Track, TxtTrack, User } from './types';

export type Reader<T> = (value: unknown) => T | null;

const isText = (value: unknown): value is string => typeof value === 'string';
const isId = (value: unknown): value is string => typeof value === 'string' && value !== '';
const optional =
  (check: (value: unknown) => boolean) =>
  (value: unknown): boolean =>
    value === undefined || value === null || check(value);
const optionalText = optional(isText);
const optionalNumber = optional((value) => typeof value === 'number' && Number.isFinite(value));
const optionalFlag = optional((value) => typeof value === 'boolean');
const optionalTextOrNumber = optional(
  (value) => isText(value) || (typeof value === 'number' && Number.isFinite(value)),
);

type FieldChecks = Record<string, (value: unknown) => boolean>;

function fits(value: Record<string, unknown>, fields: FieldChecks): boolean {
  return Object.entries(fields).every(([name, check]) => check(value[name]));
}

/** Every entry `read` can read, in order; null when `value` is not a list at all. */
export function readList<T>(value: unknown, read: Reader<T>): T[] | null {
  if (!Array.isArray(value)) return null;
  const kept: T[] = [];
  for (const entry of value) {
    const record = read(entry);
    if (record !== null) kept.push(record);
  }
  return kept;
}

/** A list reader for `read`'s entries. */
export const listOf =
  <T>(read: Reader<T>): Reader<T[]> =>
  (value) =>
    readList(value, read);

// The display and resolution keys of a track; a text entry shows the same ones.
const TRACK_FIELDS: FieldChecks = {
  id: isId,
  artist: isText,
  title: isText,
  sourceTrackId: optionalTextOrNumber,
  sourceProvider: optionalText,
  normalizedQuery: optionalText,
  soundcloudUrl: optionalText,
  streamUrl: optionalText,
  artworkUrl: optionalText,
  durationMs: optionalNumber,
  createdAt: optionalText,
  updatedAt: optionalText,
  lastUsedAt: optionalText,
  playbackMode: optionalText,
  backendTrackId: optionalText,
  likeBlocked: optionalFlag,
  playlistEntry: optional(
    (entry) => isObject(entry) && isText(entry.playlistId) && isText(entry.entryId) && isText(entry.trackId),
  ),
  publicProfileEntry: optional((entry) => isObject(entry) && isText(entry.account) && isText(entry.id)),
};

export const readTrack: Reader<Track> = (value) =>
  isObject(value) && fits(value, TRACK_FIELDS) ? (value as Track) : null;

export const readTxtTrack: Reader<TxtTrack> = (value) =>
  isObject(value) &&
  'resolvedTrackId' in value &&
  (value.resolvedTrackId === null || isText(value.resolvedTrackId)) &&
  fits(value, TRACK_FIELDS)
    ? (value as TxtTrack)
    : null;

const PLAYLIST_FIELDS: FieldChecks = {
  id: isId,
  name: isText,
  description: optionalText,
  artworkUrl: optionalText,
  sourceProvider: optionalText,
  sourceCollectionId: optionalTextOrNumber,
  sourceCollectionType: optionalText,
  sourceCollectionUrl: optionalText,
  sourceAuthor: optionalText,
  trackCount: optionalNumber,
  createdAt: optionalText,
  updatedAt: optionalText,
};

const playlistItem =
  (read: Reader<Track | TxtTrack>): Reader<PlaylistItem> =>
  (value) =>
    isObject(value) && read(value.track) !== null ? (value as PlaylistItem) : null;
const readTrackItem = playlistItem(readTrack);
const readTxtItem = playlistItem(readTxtTrack);

/** A playlist; its entries, when it carries them, are read one by one. */
export const readPlaylist: Reader<Playlist> = (value) => {
  if (!isObject(value) || !fits(value, PLAYLIST_FIELDS)) return null;
  const playlist = { ...value } as Playlist;
  for (const [key, read] of [
    ['tracks', readTrackItem],
    ['txtTracks', readTxtItem],
  ] as const) {
    if (value[key] === undefined || value[key] === null) continue;
    const items = readList(value[key], read);
    if (items === null) return null;
    playlist[key] = items;
  }
  return playlist;
};

const USER_FIELDS: FieldChecks = {
  id: isId,
  email: optionalText,
  username: optionalText,
  displayName: optionalText,
  accountNumber: optionalTextOrNumber,
  avatarUrl: optionalText,
  bannerUrl: optionalText,
  bannerPositionX: optionalNumber,
  bannerPositionY: optionalNumber,
  twoFactorEnabled: optionalFlag,
  preferredLyricsProvider: optionalText,
  profileCompleted: optionalFlag,
  createdAt: optionalText,
};

/** An account as the service answers it: every known field of its type, or none of it. */
export const readUser: Reader<User> = (value) => (isObject(value) && fits(value, USER_FIELDS) ? (value as User) : null);

/** An account as this device kept it: a field that does not fit is left out, the rest stays. */
export function readKeptUser(value: unknown): User | null {
  if (!isObject(value) || !isId(value.id)) return null;
  const user: Record<string, unknown> = {};
  for (const [name, field] of Object.entries(value)) {
    const check = USER_FIELDS[name];
    if (!check || check(field)) user[name] = field;
  }
  return user as User;
}

export const readSession: Reader<Session> = (value) => {
  if (!isObject(value) || !isId(value.token)) return null;
  const user = readUser(value.user);
  return user ? { ...value, token: value.token, user } : null;
};

const CATALOG_FIELDS: FieldChecks = {
  id: isId,
  type: optionalText,
  sourceProvider: optionalText,
  title: optionalText,
  subtitle: optionalText,
  artworkUrl: optionalText,
  trackCount: optionalNumber,
  url: optionalText,
  durationMs: optionalNumber,
  playbackCount: optionalNumber,
  createdAt: optionalText,
};

/** An album, artist, playlist or track of a provider's catalog. */
export const readCatalogItem: Reader<CatalogItem> = (value) =>
  isObject(value) && fits(value, CATALOG_FIELDS) ? (value as CatalogItem) : null;

export const readSuggestion: Reader<SearchSuggestion> = (value) =>
  isObject(value) && isText(value.query) && optionalText(value.output) ? (value as unknown as SearchSuggestion) : null;

/** The head of a catalog collection: the fields its page shows. */
export const readCollectionHead: Reader<Record<string, unknown>> = (value) =>
  isObject(value) &&
  fits(value, {
    id: optionalTextOrNumber,
    title: optionalText,
    subtitle: optionalText,
    artworkUrl: optionalText,
    description: optionalText,
    trackCount: optionalNumber,
  })
    ? value
    : null;

// Listening totals: whole milliseconds of a century at most, counts up to a billion.
const MAX_LISTENED_MS = 100 * 366 * 24 * 3_600_000;
const MAX_COUNT = 1_000_000_000;
const inRange = (max: number, whole: boolean) => (value: unknown) =>
  typeof value === 'number' &&
  Number.isFinite(value) &&
  value >= 0 &&
  value <= max &&
  (!whole || Number.isInteger(value));
const listened = inRange(MAX_LISTENED_MS, false);
const count = inRange(MAX_COUNT, true);

export interface ListeningSummaryRecord {
  totalListenedMs: number;
  playStarts: number;
  completions: number;
  previousPeriod?: { totalListenedMs: number };
  timeSeries: Array<{ periodStart: string; periodEnd: string; listenedMs: number }>;
}

/** A period summary whose every number is finite and in range; anything else is not shown. */
export const readListeningSummary: Reader<ListeningSummaryRecord> = (value) => {
  if (!isObject(value) || !listened(value.totalListenedMs) || !count(value.playStarts) || !count(value.completions)) {
    return null;
  }
  const previous = value.previousPeriod;
  if (previous !== undefined && previous !== null && !(isObject(previous) && listened(previous.totalListenedMs))) {
    return null;
  }
  const series = value.timeSeries ?? [];
  if (!Array.isArray(series)) return null;
  const pointFits = (point: unknown) =>
    isObject(point) && isText(point.periodStart) && isText(point.periodEnd) && listened(point.listenedMs);
  if (!series.every(pointFits)) return null;
  const summary = { ...value, timeSeries: series } as unknown as ListeningSummaryRecord;
  if (previous === null) delete summary.previousPeriod;
  return summary;
};
