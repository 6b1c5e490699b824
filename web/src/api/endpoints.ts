import {
  ApiError,
  ApiNetworkError,
  apiRequest,
  getApiAuthToken,
  isObject,
  isUuid,
  sharedGet,
  UPLOAD_LIMIT_MS,
} from './client';
import type {
  CatalogCollection,
  CatalogItem,
  CatalogSearchResult,
  Envelope,
  PlaybackSession,
  Playlist,
  PublicProfileEntry,
  Session,
  Track,
  TwoFactorChallenge,
  TxtTrack,
  User,
  VerificationRecord,
} from './types';
import {
  listOf,
  readCatalogItem,
  readCollectionHead,
  readList,
  readListeningSummary,
  readPlaylist,
  readSession,
  readSuggestion,
  readTrack,
  readTxtTrack,
  readUser,
  type Reader,
} from './records';
import { unwrapRead } from './shapes';

const enc = encodeURIComponent;

type QueryValue = string | number | boolean | null | undefined;

/** "?a=1&b=2" in the given order; values marked raw go in as they are, undefined ones are left out. */
export function buildQuery(pairs: ReadonlyArray<readonly [string, QueryValue, 'raw'?]>): string {
  const parts: string[] = [];
  for (const [name, value, raw] of pairs) {
    if (value === undefined) continue;
    const text = String(value);
    parts.push(`${name}=${raw ? text : enc(text)}`);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

const json = (body: unknown) => JSON.stringify(body);

/** The answer's `data`, for answers the page neither keeps nor draws. */
async function data<T>(promise: Promise<Envelope<T> | undefined>): Promise<T> {
  return (await promise)?.data as T;
}

/** The answer's `data` as `reader` reads it: what the page keeps or draws is read first. */
async function read<T>(promise: Promise<unknown>, reader: Reader<T>): Promise<T> {
  return unwrapRead(await promise, reader);
}

const readUserData: Reader<User> = (value) => (isObject(value) ? readUser(value.user) : null);
const dataUser = (promise: Promise<unknown>) => read(promise, readUserData);

const readSignIn: Reader<Session | TwoFactorChallenge> = (value) =>
  isObject(value) && value.requiresTwoFactor === true
    ? typeof value.challengeId === 'string' && value.challengeId !== ''
      ? (value as unknown as TwoFactorChallenge)
      : null
    : readSession(value);

const isCount = (value: unknown) => typeof value === 'number' && Number.isFinite(value);
const readBatch: Reader<BatchResult> = (value) => {
  if (!isObject(value) || !isCount(value.addedCount) || !isCount(value.skippedCount)) return null;
  const playlist = readPlaylist(value.playlist);
  return playlist ? ({ ...value, playlist } as BatchResult) : null;
};
const readTexts: Reader<string[]> = (value) =>
  Array.isArray(value) && value.every((entry) => typeof entry === 'string') ? (value as string[]) : null;

async function nothing(promise: Promise<unknown>): Promise<void> {
  await promise;
}

const get = <T>(path: string, signal?: AbortSignal) => apiRequest<Envelope<T>>(path, signal ? { signal } : undefined);
const post = <T>(path: string, body?: unknown, signal?: AbortSignal) =>
  apiRequest<Envelope<T>>(path, { method: 'POST', body: body === undefined ? undefined : json(body), signal });
// Images go up whole: a slow uplink gets longer than a plain request.
const upload = <T>(path: string, body: unknown) =>
  apiRequest<Envelope<T>>(path, { method: 'POST', body: json(body), limitMs: UPLOAD_LIMIT_MS });
const put = <T>(path: string, body?: unknown) =>
  apiRequest<Envelope<T>>(path, { method: 'PUT', body: body === undefined ? undefined : json(body) });
const patch = <T>(path: string, body: unknown) => apiRequest<Envelope<T>>(path, { method: 'PATCH', body: json(body) });
const del = <T>(path: string, body?: unknown) =>
  apiRequest<Envelope<T>>(path, { method: 'DELETE', body: body === undefined ? undefined : json(body) });

// Ids placed into paths are always percent-encoded: an id that came from an
// address or a link must never be able to reshape the request path.
const playlistPath = (id: string) => `/playlists/${enc(id)}`;

// ---- Account and sign-in ----

export const register = (body: { email: string; password: string }) =>
  data<VerificationRecord>(post('/auth/register', body));
export const verifyEmail = (body: { verificationId: string; code: string }) =>
  read(post('/auth/verify-email', body), readSession);
export const resendVerificationCode = (body: { verificationId: string }) =>
  data<VerificationRecord>(post('/auth/resend-verification-code', body));
export const login = (body: { login: string; password: string }) => read(post('/auth/login', body), readSignIn);
export const verifyLoginTwoFactor = (body: { challengeId: string; method: 'totp' | 'recovery'; code: string }) =>
  read(post('/auth/login/2fa', body), readSession);
export const beginTwoFactorSetup = (body: { currentPassword: string }) =>
  data<{ setupId: string; manualEntryKey: string; otpauthUri: string }>(post('/auth/2fa/setup', body));
export const confirmTwoFactorSetup = (body: { setupId: string; code: string }) =>
  read<{ user: User; recoveryCodes: string[] }>(post('/auth/2fa/confirm', body), (value) => {
    const user = isObject(value) ? readUser(value.user) : null;
    const codes = isObject(value) ? readTexts(value.recoveryCodes) : null;
    return user && codes ? { user, recoveryCodes: codes } : null;
  });
export const disableTwoFactor = (body: { currentPassword: string; method: string; code: string }) =>
  nothing(post('/auth/2fa/disable', body));
export const getCurrentUser = () => dataUser(get('/auth/me'));
export const updateCurrentUser = (changes: Record<string, unknown>) => dataUser(patch('/auth/me', changes));
export const uploadCurrentUserAvatar = (body: { dataBase64: string; mimeType: string }) =>
  dataUser(upload('/auth/me/avatar', body));
export const uploadCurrentUserBanner = (body: {
  dataBase64: string;
  mimeType: string;
  bannerPositionX: number;
  bannerPositionY: number;
}) => dataUser(upload('/auth/me/banner', body));
export const logout = () => nothing(post('/auth/logout'));
export const deleteCurrentUserAccount = (body: { currentPassword: string; method?: string; code?: string }) =>
  nothing(del('/auth/me', body));

// ---- Playlists ----

export const listPlaylists = () => read(sharedGet('/playlists'), listOf(readPlaylist));
export const getPlaylist = (id: string) => read(get(playlistPath(id)), readPlaylist);
export const createPlaylist = (body: { name: string; description?: string; artworkUrl?: string | null }) => {
  const payload: Record<string, unknown> = { name: body.name, description: body.description };
  if (body.artworkUrl) payload.artworkUrl = body.artworkUrl;
  return read(post('/playlists', payload), readPlaylist);
};
export const updatePlaylist = (id: string, body: { name?: string; description?: string; artworkUrl?: string | null }) =>
  read(patch(playlistPath(id), body), readPlaylist);
export const deletePlaylist = (id: string) => nothing(del(playlistPath(id)));
export const importSoundCloudCollection = (body: { type?: string; id: string; url?: string | null }) =>
  read(
    post('/playlists/import-soundcloud', {
      type: singularCollectionType(body.type ?? 'playlist'),
      id: body.id,
      url: body.url,
    }),
    readPlaylist,
  );

/** "albums" goes to the service as "album", "playlists" as "playlist". */
export function singularCollectionType(type: string): string {
  if (type === 'albums') return 'album';
  if (type === 'playlists') return 'playlist';
  return type;
}
const importCollection = (provider: string, item: Pick<CatalogItem, 'type' | 'id'>) =>
  read(post(`/playlists/import-${provider}`, { type: singularCollectionType(item.type), id: item.id }), readPlaylist);
export const importSpotifyCollection = (item: Pick<CatalogItem, 'type' | 'id'>) => importCollection('spotify', item);
export const importYandexCollection = (item: Pick<CatalogItem, 'type' | 'id'>) => importCollection('yandex', item);
export const importDeezerCollection = (item: Pick<CatalogItem, 'type' | 'id'>) => importCollection('deezer', item);
export const syncImportedPlaylist = (id: string) => read(post(`${playlistPath(id)}/sync`), readPlaylist);

interface BatchResult {
  playlist: Playlist;
  addedCount: number;
  skippedCount: number;
}
export const addTracksToPlaylist = (
  id: string,
  trackIds: string[],
  metadata?: Array<{ trackId: string; artist: string; title: string }>,
) =>
  read(
    post(`${playlistPath(id)}/tracks/batch`, metadata === undefined ? { trackIds } : { trackIds, metadata }),
    readBatch,
  );
export const addLibraryTxtToPlaylist = (id: string, ids: string[]) =>
  read(post(`${playlistPath(id)}/tracks/from-library-txt`, { ids }), readBatch);
export const removeTrackFromPlaylist = (id: string, trackId: string) =>
  nothing(del(`${playlistPath(id)}/tracks/${enc(trackId)}`));
export const removeTracksFromPlaylist = (id: string, trackIds: string[]) =>
  read(del(`${playlistPath(id)}/tracks/batch`, { trackIds }), (value) =>
    isObject(value) ? readPlaylist(value.playlist) : null,
  );
export const reorderPlaylistTracks = (id: string, items: Array<{ trackId: string; position: number }>) =>
  data<unknown>(post(`${playlistPath(id)}/tracks/reorder`, { items }));
export const updatePlaylistTrackMetadata = (id: string, items: unknown[]) =>
  data<unknown>(patch(`${playlistPath(id)}/tracks/metadata`, { items }));
export const resolvePlaylistEntry = (id: string, entryId: string) =>
  read(post(`${playlistPath(id)}/entries/${enc(entryId)}/resolve`), readTrack);
export const replacePlaylistTxtTracks = (id: string, tracks: Array<{ artist: string; title: string }>) =>
  data<unknown>(put(`${playlistPath(id)}/txt-tracks`, { tracks }));
export const clearPlaylistTxtTracks = (id: string) => nothing(del(`${playlistPath(id)}/txt-tracks`));
export const updatePlaylistTxtTrack = (id: string, txtId: string, changes: Record<string, unknown>) =>
  data<unknown>(patch(`${playlistPath(id)}/txt-tracks/${enc(txtId)}`, changes));
export const resolvePlaylistTxtTrackArtwork = (id: string, txtId: string) =>
  data<unknown>(post(`${playlistPath(id)}/txt-tracks/${enc(txtId)}/artwork`));
export const removePlaylistTxtTrack = (id: string, txtId: string) =>
  data<unknown>(del(`${playlistPath(id)}/txt-tracks/${enc(txtId)}`));
export const reorderPlaylistTxtTracks = (id: string, items: unknown[]) =>
  data<unknown>(post(`${playlistPath(id)}/txt-tracks/reorder`, { items }));

// ---- Liked tracks and the library's text entries ----

export const listLikedTracks = () => read(sharedGet('/liked-tracks'), listOf(readTrack));
export const listLikedTrackIds = () =>
  read(sharedGet('/liked-tracks/ids'), (value) =>
    readList(value, (id) => (typeof id === 'string' && id !== '' ? id : null)),
  );
export async function likeTrack(id: string): Promise<void> {
  if (!isUuid(id)) throw new ApiError(400, 'LOCAL_TRACK', 'Local TXT tracks cannot be liked');
  await put(`/liked-tracks/${enc(id)}`);
}
export async function unlikeTrack(id: string): Promise<void> {
  if (!isUuid(id)) throw new ApiError(400, 'LOCAL_TRACK', 'Local TXT tracks cannot be unliked');
  await del(`/liked-tracks/${enc(id)}`);
}
export const reorderLikedTracks = (items: Array<{ trackId: string; position: number }>) =>
  data<unknown>(post('/liked-tracks/reorder', { items }));
export const listLibraryTxtTracks = (): Promise<TxtTrack[]> =>
  read(sharedGet('/library/txt-tracks'), listOf(readTxtTrack));
export const replaceLibraryTxtTracks = (tracks: Array<{ artist: string; title: string }>) =>
  data<unknown>(put('/library/txt-tracks', { tracks }));
export const clearLibraryTxtTracks = () => nothing(del('/library/txt-tracks'));
export const updateLibraryTxtTrack = (id: string, changes: Record<string, unknown>) =>
  data<unknown>(patch(`/library/txt-tracks/${enc(id)}`, changes));
export const resolveLibraryTxtTrackArtwork = (id: string) =>
  data<unknown>(post(`/library/txt-tracks/${enc(id)}/artwork`));
export const removeLibraryTxtTrack = (id: string) => data<unknown>(del(`/library/txt-tracks/${enc(id)}`));
export const reorderLibraryTxtTracks = (items: Array<{ txtTrackId: string; position: number }>) =>
  data<unknown>(post('/library/txt-tracks/reorder', { items }));

// ---- Tracks and playback ----

export const searchTracks = (q: string, limit = 12) =>
  read(
    get(
      `/tracks/search${buildQuery([
        ['q', q],
        ['limit', limit],
      ])}`,
    ),
    listOf(readTrack),
  );
export const resolveTrack = (body: { artist?: string; title?: string; soundcloudUrl?: string | null }) =>
  read(post('/tracks/resolve', body), readTrack);
export const getPlaybackTrack = (id: string) => read(get(`/tracks/${enc(id)}`), readTrack);
export const resolveSpotifyTrack = (id: string, signal?: AbortSignal) =>
  read(post(`/spotify/track/${enc(id)}/resolve`, undefined, signal), readTrack);
export const resolveYandexTrack = (id: string, signal?: AbortSignal) =>
  read(post(`/yandex/track/${enc(id)}/resolve`, undefined, signal), readTrack);
export const resolveDeezerTrack = (id: string, signal?: AbortSignal) =>
  read(post(`/deezer/track/${enc(id)}/resolve`, undefined, signal), readTrack);
export const createWidevinePlaybackSession = (id: string) =>
  data<PlaybackSession>(post(`/tracks/${enc(id)}/playback`, {}));
export const createYandexPlaybackSession = (id: string, signal?: AbortSignal) =>
  data<PlaybackSession>(post(`/tracks/${enc(id)}/yandex-playback`, undefined, signal));
export const createDeezerPlaybackSession = (id: string, signal?: AbortSignal) =>
  data<PlaybackSession>(post(`/tracks/${enc(id)}/deezer-playback`, undefined, signal));

// ---- Provider catalogs ----

/**
 * The catalog items of a list, or of a page's `items`; a missing member is an empty list, a
 * member of another shape cannot be read. Entries that cannot be read are left out.
 */
const readItems: Reader<CatalogItem[]> = (value) => {
  if (value === undefined || value === null) return [];
  return readList(isObject(value) ? (value.items ?? []) : value, readCatalogItem);
};

/** A record whose named members are catalog item lists, each read as `readItems` reads it. */
function readMembers(value: unknown, keys: readonly string[]): Record<string, CatalogItem[]> | null {
  if (!isObject(value)) return null;
  const members: Record<string, CatalogItem[]> = {};
  for (const key of keys) {
    const items = readItems(value[key]);
    if (items === null) return null;
    members[key] = items;
  }
  return members;
}

/** A collection page: its head, its tracks and, for artists, their tracks and albums. */
const readCollection: Reader<CatalogCollection> = (value) => {
  const head = readCollectionHead(value);
  if (!head) return null;
  const keys = ['tracks', ...(['artistTracks', 'albums'] as const).filter((key) => head[key] !== undefined)];
  const members = readMembers(head, keys);
  return members ? ({ ...head, ...members } as unknown as CatalogCollection) : null;
};

/** A provider's track search item as a `Track` the player can resolve later. */
export function catalogSearchTrack(item: CatalogItem, provider: string, now: Date = new Date()): Track {
  const artist = item.subtitle ? String(item.subtitle) : 'Неизвестный исполнитель';
  const title = String(item.title ?? '');
  const stamp = now.toISOString();
  const track: Track = {
    id: item.id,
    sourceTrackId: item.id,
    sourceProvider: provider,
    artist,
    title,
    normalizedQuery: `${artist} - ${title}`.trim(),
    soundcloudUrl: null,
    streamUrl: '',
    artworkUrl: item.artworkUrl ?? null,
    durationMs: typeof item.durationMs === 'number' ? item.durationMs : 0,
    createdAt: stamp,
    updatedAt: stamp,
    lastUsedAt: null,
  };
  if (provider === 'spotify') track.playbackMode = 'widevine';
  return track;
}

export async function searchSoundCloudCatalog(q: string, limit = 25) {
  const result = await read(
    get(
      `/soundcloud/search${buildQuery([
        ['q', q],
        ['type', 'all'],
        ['limit', limit],
      ])}`,
    ),
    (value) => readMembers(value, ['albums', 'artists', 'playlists']),
  );
  return { albums: result.albums, artists: result.artists, playlists: result.playlists };
}
const suggestions = (provider: string, q: string, limit: number, rawLimit: boolean) =>
  read(
    get(
      `/${provider}/search/queries${buildQuery([
        ['q', q],
        ['limit', limit, rawLimit ? 'raw' : undefined],
      ])}`,
    ),
    listOf(readSuggestion),
  );
export const searchSoundCloudSuggestions = (q: string, limit = 10) => suggestions('soundcloud', q, limit, false);
export const getSoundCloudAlbum = (id: string, url?: string | null) =>
  read(get(`/soundcloud/album/${enc(id)}${buildQuery([['url', url || undefined]])}`), readCollection);
export const getSoundCloudPlaylist = (id: string, url?: string | null) =>
  read(get(`/soundcloud/playlist/${enc(id)}${buildQuery([['url', url || undefined]])}`), readCollection);
export const getSoundCloudArtist = (id: string, url?: string | null, trackSort = 'popular') =>
  read(
    get(
      `/soundcloud/artist/${enc(id)}${buildQuery([
        ['url', url || undefined],
        ['trackSort', trackSort],
      ])}`,
    ),
    readCollection,
  );
export const getSoundCloudArtistBySlug = (slug: string, trackSort = 'popular') =>
  read(get(`/soundcloud/artist/by-slug/${enc(slug)}${buildQuery([['trackSort', trackSort]])}`), readCollection);

async function searchProviderCatalog(provider: string, q: string, limit: number): Promise<CatalogSearchResult> {
  const result = await read(
    get(
      `/${provider}/search${buildQuery([
        ['q', q],
        ['type', 'all'],
        ['limit', Math.min(limit, 50), 'raw'],
      ])}`,
    ),
    (value) => readMembers(value, ['tracks', 'albums', 'artists', 'playlists']),
  );
  return {
    tracks: result.tracks.map((item) => catalogSearchTrack(item, provider)),
    albums: result.albums,
    artists: result.artists,
    playlists: result.playlists,
  };
}
export const searchSpotifyCatalog = (q: string, limit = 25) => searchProviderCatalog('spotify', q, limit);
export const searchSpotifySuggestions = (q: string, limit = 10) => suggestions('spotify', q, limit, true);
export const searchYandexCatalog = (q: string, limit = 25) => searchProviderCatalog('yandex', q, limit);
export const searchYandexSuggestions = (q: string, limit = 10) => suggestions('yandex', q, limit, true);
export const searchDeezerCatalog = (q: string, limit = 25) => searchProviderCatalog('deezer', q, limit);
export const searchDeezerSuggestions = (q: string, limit = 10) => suggestions('deezer', q, limit, true);

export const PAGE_FAILURE_TEXT: Record<'spotify' | 'yandex' | 'deezer', string> = {
  spotify: 'Не удалось загрузить все страницы Spotify',
  yandex: 'Не удалось загрузить страницы Яндекс Музыки',
  deezer: 'Не удалось загрузить страницы Deezer',
};

const MAX_PAGE_OFFSET = 10000;

/** The next page's offset, or null at the end; a bad value fails the walk. */
export function nextPageOffset(page: unknown, offset: number, failure: string): number | null {
  const next = (page as { nextOffset?: unknown } | null | undefined)?.nextOffset;
  if (next === null || next === undefined) return null;
  if (typeof next !== 'number' || !Number.isInteger(next) || next <= offset || next > MAX_PAGE_OFFSET) {
    throw new Error(failure);
  }
  return next;
}

type PagedProvider = 'spotify' | 'yandex' | 'deezer';

// The most pages a walk asks for: every page of the highest offset the service may name.
const PAGE_SIZE = 100;
export const MAX_PAGES = MAX_PAGE_OFFSET / PAGE_SIZE + 1;

/**
 * True when a walk must stop with what it has: the pages run beyond any real collection, or
 * the next offset does not move past the page just read, so the walk would only creep on.
 */
function walkStalls(pages: number, next: number, offset: number, count: number): boolean {
  return pages >= MAX_PAGES || next < offset + count;
}

async function walkCollection(provider: PagedProvider, base: string): Promise<CatalogCollection> {
  const failure = PAGE_FAILURE_TEXT[provider];
  let offset = 0;
  let first: CatalogCollection | null = null;
  let last: CatalogCollection | null = null;
  let cut = false;
  const tracks: Track[] = [];
  for (let pages = 1; ; pages += 1) {
    const page = await read(get(`${base}?offset=${offset}&limit=${PAGE_SIZE}`), readCollection);
    first ??= page;
    last = page;
    tracks.push(...page.tracks);
    const next = nextPageOffset(page.page, offset, failure);
    if (next === null) break;
    if (walkStalls(pages, next, offset, page.tracks.length)) {
      cut = true;
      break;
    }
    offset = next;
  }
  const result: CatalogCollection = { ...first, tracks };
  if (cut) {
    result.collectionStatus = { complete: false, cut: true };
  } else if (provider === 'deezer') {
    const status = last.collectionStatus as { complete?: unknown } | undefined;
    result.collectionStatus = { complete: status?.complete === true };
  }
  return result;
}

interface ArtistList {
  items: CatalogItem[];
  complete: boolean;
  cut?: boolean;
}

async function walkArtistList(
  base: string,
  name: 'tracks' | 'discography',
  cap: number,
  failure: string,
): Promise<ArtistList> {
  const items: CatalogItem[] = [];
  let offset = 0;
  for (let pages = 1; ; pages += 1) {
    if (offset >= cap) return { items, complete: false };
    const page = await read(get(`${base}/${name}?offset=${offset}&limit=${PAGE_SIZE}`), (value) => {
      const members = readMembers(value, ['items']);
      return members && isObject(value) ? { items: members.items, page: value.page } : null;
    });
    items.push(...page.items);
    const next = nextPageOffset(page.page, offset, failure);
    if (next === null) return { items, complete: true };
    if (walkStalls(pages, next, offset, page.items.length)) return { items, complete: false, cut: true };
    offset = next;
  }
}

async function walkArtist(provider: 'yandex' | 'deezer', base: string): Promise<CatalogCollection> {
  const failure = PAGE_FAILURE_TEXT[provider];
  const record = await read(get(base), (value) => {
    const head = readCollectionHead(value);
    const members = head && readMembers(head, ['albums']);
    return head && members
      ? ({ ...head, albums: members.albums } as Record<string, unknown> & { albums: CatalogItem[] })
      : null;
  });
  const [tracks, discography] = await Promise.all([
    walkArtistList(base, 'tracks', 1000, failure),
    walkArtistList(base, 'discography', 10000, failure),
  ]);
  const albums = [...discography.items];
  const known = new Set(albums.map((album) => album.id));
  let added = 0;
  for (const album of record.albums) {
    if (known.has(album.id)) continue;
    known.add(album.id);
    albums.push(album);
    added += 1;
  }
  const complete = tracks.complete && discography.complete && added === 0;
  const cut = tracks.cut === true || discography.cut === true;
  return {
    ...record,
    description: (record.description as string | null | undefined) ?? null,
    tracks: tracks.items as unknown as Track[],
    artistTracks: tracks.items as unknown as Track[],
    albums,
    collectionStatus: cut ? { complete, cut } : { complete },
  };
}

const collectionBase = (provider: string, type: string, id: string) => `/${provider}/${type}/${enc(id)}`;

export async function getSpotifyCollection(type: string, id: string, trackSort = 'popular') {
  const base = collectionBase('spotify', type, id);
  if (type === 'artist') return read(get(`${base}?trackSort=${trackSort}`), readCollection);
  return walkCollection('spotify', base);
}
export const getSpotifyArtistSummary = (id: string) => data<unknown>(get(`/spotify/artist/${enc(id)}/summary`));
export async function getYandexCollection(type: string, id: string) {
  const base = collectionBase('yandex', type, id);
  return type === 'artist' ? walkArtist('yandex', base) : walkCollection('yandex', base);
}
export async function getDeezerCollection(type: string, id: string) {
  const base = collectionBase('deezer', type, id);
  return type === 'artist' ? walkArtist('deezer', base) : walkCollection('deezer', base);
}

// ---- Lyrics, listening, shares, images and version policy ----

export interface LyricsQuery {
  artist: string;
  title: string;
  provider?: string | null;
  duration?: number;
  fallback?: boolean;
}
export function fetchTrackLyrics(query: LyricsQuery) {
  let qs = buildQuery([
    ['artist', query.artist],
    ['title', query.title],
    ['provider', query.provider || undefined],
    ['duration', query.duration && query.duration > 0 ? query.duration : undefined],
  ]);
  if (query.fallback === false) qs += qs ? '&fallback=false' : '?fallback=false';
  return data<unknown>(get(`/lyrics${qs}`));
}
export const submitListeningEvents = (events: unknown[]) => data<unknown>(post('/listening/events', { events }));
export const getListeningPeriodSummary = (range: string, signal?: AbortSignal) =>
  read(
    get(
      `/listening/summary/period${buildQuery([
        ['range', range],
        ['timezoneOffsetMinutes', -new Date().getTimezoneOffset()],
      ])}`,
      signal,
    ),
    readListeningSummary,
  );
export const createTrackShare = (trackId: string) =>
  read(post('/shares', { trackId }), (value) =>
    isObject(value) && typeof value.path === 'string' ? { path: value.path } : null,
  );

export const UPLOAD_NETWORK_TEXT =
  'Не удалось загрузить картинку. Проверьте подключение к интернету и повторите попытку.';
export const UPLOAD_SERVER_TEXT = 'Сервер не смог загрузить картинку. Повторите попытку позже.';

export async function uploadImage(body: { dataBase64: string; mimeType: string; scope?: string }): Promise<string> {
  try {
    const envelope = await upload<{ url: string }>('/uploads/images', {
      dataBase64: body.dataBase64,
      mimeType: body.mimeType,
      scope: body.scope ?? 'playlist',
    });
    return unwrapRead(envelope, (value) => (isObject(value) && typeof value.url === 'string' ? value.url : null));
  } catch (error) {
    if (error instanceof ApiNetworkError) throw new Error(UPLOAD_NETWORK_TEXT);
    if (error instanceof ApiError && error.status >= 500) throw new Error(UPLOAD_SERVER_TEXT);
    throw error;
  }
}
export const getAppVersionPolicy = (query: { platform: string; channel: string }) =>
  data<unknown>(
    get(
      `/app-version${buildQuery([
        ['platform', query.platform],
        ['channel', query.channel],
      ])}`,
    ),
  );

// ---- Public-profile tracks ----

const PROFILE_CACHE_LIMIT = 2000;
// Resolved tracks by session token and entry; views re-read them when the version moves.
const profileTrackCache = {
  tracks: new Map<string, Track>(),
  version: 0,
  listeners: new Set<() => void>(),
};

function rememberProfileTrack(key: string, track: Track): void {
  if (profileTrackCache.tracks.size > PROFILE_CACHE_LIMIT) profileTrackCache.tracks.clear();
  profileTrackCache.tracks.set(key, track);
  profileTrackCache.version += 1;
  for (const listener of profileTrackCache.listeners) listener();
}

/** Calls `onChange` whenever a public-profile track is resolved; returns the unsubscribe. */
export function subscribeProfileTracks(onChange: () => void): () => void {
  profileTrackCache.listeners.add(onChange);
  return () => profileTrackCache.listeners.delete(onChange);
}

/** Moves on every resolved public-profile track. */
export function profileTrackVersion(): number {
  return profileTrackCache.version;
}

export async function resolvePublicProfileTrack(entry: PublicProfileEntry): Promise<Track> {
  const token = getApiAuthToken();
  if (!token) throw new ApiError(401, 'UNAUTHORIZED', 'Требуется авторизация.');
  const { account, ...rest } = entry;
  let track: Track;
  try {
    track = await read(post(`/users/${enc(account)}/resolve`, rest), readTrack);
  } catch (error) {
    if (error instanceof ApiError && error.status === 401 && getApiAuthToken() === token) {
      window.dispatchEvent(new Event('zvk:profile-auth-expired'));
    }
    throw error;
  }
  const resolved: Track = { ...track, publicProfileEntry: entry };
  if (getApiAuthToken() === token) rememberProfileTrack(token + JSON.stringify(entry), resolved);
  return resolved;
}

export function publicProfileTrack(
  item: Track & { source?: string },
  account: string,
  playlistId?: string | null,
  token?: string | null,
): Track {
  const entry: PublicProfileEntry = { account, id: item.id, source: String(item.source ?? '') };
  if (playlistId) entry.playlistId = playlistId;
  const entryText = JSON.stringify(entry);
  const cached = token ? profileTrackCache.tracks.get(token + entryText) : undefined;
  const base: Track = cached ?? {
    ...item,
    id: `profile:${entryText}`,
    normalizedQuery: '',
    streamUrl: '',
    createdAt: '',
    updatedAt: '',
    soundcloudUrl: null,
    sourceProvider: 'soundcloud',
    lastUsedAt: null,
  };
  const answer: Track = { ...base, publicProfileEntry: entry };
  if (playlistId || item.source === 'txt' || item.source === 'playlist-txt') answer.likeBlocked = true;
  return answer;
}
