// The signed-in account, the start-up sequence and the listener's library.
import { ApiError, setApiAuthToken } from '../api/client';
import * as api from '../api/endpoints';
import type { CatalogItem, Playlist, Session, Track, TxtTrack } from '../api/types';
import { errorText, SESSION_KEY } from '../frame';
import { finishListening } from '../listening';
import { collectionKey, findLibraryCollection, isProfileIncomplete } from '../search-model';
import { appStore, readStored, setAppState, showNotice, writeStored } from '../store';
import { isLocalTrack, isStoredTrack, resolvePlayableTrack } from './tracks';

export const SESSION_EXPIRED_NOTICE = 'Сессия истекла. Войдите снова.';
export const OFFLINE_LIBRARY_NOTICE = 'Нет связи с сервером. Показываем сохранённую библиотеку.';
export const LIKE_BLOCKED_NOTICE = 'Из этого списка нельзя добавлять треки в понравившиеся.';
export const LIKE_LOCAL_NOTICE = 'Локальные файлы можно добавлять в сохранённые очереди.';

// ---- Stored session ----

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function parseStoredSession(text: string | null | undefined): Session | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object') return null;
  const record = value as { token?: unknown; user?: unknown };
  if (typeof record.token !== 'string') return null;
  const user = record.user as { id?: unknown } | null | undefined;
  if (!user || typeof user !== 'object' || typeof user.id !== 'string' || user.id === '') return null;
  return record as Session;
}

export function readStoredSession(): Session | null {
  try {
    return parseStoredSession(storage()?.getItem(SESSION_KEY));
  } catch {
    return null;
  }
}

export function writeStoredSession(session: Session | null): void {
  try {
    const store = storage();
    if (!store) return;
    if (session) store.setItem(SESSION_KEY, JSON.stringify(session));
    else store.removeItem(SESSION_KEY);
  } catch {
    // Storage refused: memory keeps the session for this run.
  }
}

/** True while `session` is still the signed-in record (same user, same token). */
export function isCurrentSession(session: Session | null | undefined): boolean {
  const current = appStore.getState().session;
  return !!session && !!current && current.user.id === session.user.id && current.token === session.token;
}

export function requireSession(): boolean {
  if (appStore.getState().session) return true;
  setAppState({ modal: 'auth' });
  return false;
}

// ---- Library cache ----

export interface LibraryCache {
  liked: Track[];
  txt: TxtTrack[];
  playlists: Playlist[];
}

export const libraryCacheKey = (userId: string) => `library.${userId}`;

export function readLibraryCache(userId: string): LibraryCache {
  const value = readStored<unknown>(libraryCacheKey(userId), null);
  const record =
    value !== null && typeof value === 'object' ? (value as Partial<Record<keyof LibraryCache, unknown>>) : {};
  const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
  return { liked: list(record.liked), txt: list(record.txt), playlists: list(record.playlists) };
}

export function saveLibraryCache(session: Session | null | undefined): void {
  if (!session || !isCurrentSession(session)) return;
  const { liked, txt, playlists } = appStore.getState();
  writeStored(libraryCacheKey(session.user.id), { liked, txt, playlists });
}

// ---- Library loads ----

let playlistGeneration = 0;

/** Starts a new playlist generation: loads begun before it drop their answers. */
export function nextPlaylistGeneration(): number {
  playlistGeneration += 1;
  return playlistGeneration;
}

export async function reloadPlaylists(
  session: Session | null | undefined = appStore.getState().session,
): Promise<void> {
  if (!session) return;
  const generation = nextPlaylistGeneration();
  const playlists = await api.listPlaylists();
  if (!isCurrentSession(session) || generation !== playlistGeneration) return;
  setAppState({ playlists: Array.isArray(playlists) ? playlists : [], playlistsReady: true });
  saveLibraryCache(session);
}

export async function reloadLibrary(): Promise<void> {
  const session = appStore.getState().session;
  if (!session || isProfileIncomplete(session.user)) return;
  const [liked, txt] = await Promise.all([api.listLikedTracks(), api.listLibraryTxtTracks(), reloadPlaylists(session)]);
  if (!isCurrentSession(session)) return;
  setAppState({ liked: Array.isArray(liked) ? liked : [], txt: Array.isArray(txt) ? txt : [] });
  saveLibraryCache(session);
}

// ---- Start-up, sign-in and sign-out ----

function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

let downloadsSubscription: (() => void) | null = null;

/**
 * Applies one "zvk:downloads" payload: the whole state, or a progress tick that
 * carries the jobs only and leaves the stored tracks as they are. Answers which
 * lists it replaced.
 */
export function applyDownloadsPayload(payload: unknown): { offline: boolean; jobs: boolean } {
  if (payload === null || typeof payload !== 'object') return { offline: false, jobs: false };
  const { tracks, jobs } = payload as { tracks?: unknown; jobs?: unknown };
  if (tracks === undefined) {
    setAppState({ jobs: asList(jobs) });
    return { offline: false, jobs: true };
  }
  setAppState({ offline: asList(tracks) as Track[], jobs: asList(jobs) });
  return { offline: true, jobs: true };
}

export function stopDownloadsSubscription(): void {
  downloadsSubscription?.();
  downloadsSubscription = null;
}

function clearSignedInState() {
  return { liked: [], txt: [], playlists: [], pendingCollections: [], playlistsReady: false };
}

export async function startApp(): Promise<void> {
  let lists: Promise<void> = Promise.resolve();
  try {
    const desktop = typeof window === 'undefined' ? undefined : window.desktop;
    // Subscribe before listing, so no change between the list and the subscription is
    // missed; an event that arrives while the lists are asked for is newer than them.
    const eventsSeen = { offline: false, jobs: false };
    if (desktop && !downloadsSubscription) {
      downloadsSubscription = desktop.on('downloads', (payload) => {
        const applied = applyDownloadsPayload(payload);
        eventsSeen.offline ||= applied.offline;
        eventsSeen.jobs ||= applied.jobs;
      });
    }
    // The shell lists the downloads while the service is asked for the account:
    // neither waits for the other.
    lists = Promise.all([
      desktop ? desktop.downloads.list().then(asList, () => []) : Promise.resolve([]),
      desktop ? desktop.downloads.jobs().then(asList, () => []) : Promise.resolve([]),
    ]).then(([offline, jobs]) => {
      if (!eventsSeen.offline) setAppState({ offline: offline as Track[] });
      if (!eventsSeen.jobs) setAppState({ jobs });
    });
    const stored = readStoredSession();
    if (!stored) return;
    setApiAuthToken(stored.token);
    setAppState({ session: stored, ...readLibraryCache(stored.user.id) });
    try {
      const user = await api.getCurrentUser();
      if (!isCurrentSession(stored)) return;
      const merged: Session = { token: stored.token, user: { ...stored.user, ...(user ?? {}) } };
      writeStoredSession(merged);
      setAppState({ session: merged });
      await reloadLibrary();
    } catch (error) {
      const current = appStore.getState().session;
      if (!current || current.token !== stored.token) return;
      if (error instanceof ApiError && error.status === 401) {
        writeStoredSession(null);
        setApiAuthToken(null);
        setAppState({ session: null, ...clearSignedInState() });
        showNotice(SESSION_EXPIRED_NOTICE);
      } else {
        showNotice(OFFLINE_LIBRARY_NOTICE);
      }
    }
  } catch (error) {
    showNotice(errorText(error));
  } finally {
    await lists;
    setAppState({ ready: true });
  }
}

export async function completeSignIn(session: Session): Promise<void> {
  await finishListening();
  const previous = appStore.getState().session;
  writeStoredSession(session);
  setApiAuthToken(session.token);
  const patch: Partial<ReturnType<typeof clearSignedInState>> = { playlistsReady: false, pendingCollections: [] };
  if (previous?.user.id !== session.user.id) Object.assign(patch, { liked: [], txt: [], playlists: [] });
  setAppState({ session, modal: null, ...patch });
  try {
    await reloadLibrary();
  } catch (error) {
    if (isCurrentSession(session)) showNotice(`Вы вошли. ${errorText(error)}`);
  }
}

export async function signOut(): Promise<void> {
  await finishListening();
  // Sent while the token is still set.
  const request = api.logout().catch(() => undefined);
  setAppState({
    session: null,
    ...clearSignedInState(),
    queue: [],
    ordered: [],
    recent: [],
    savedQueues: [],
    view: 'home',
    modal: null,
    panel: null,
    activeKey: null,
    sleepDeadline: null,
    sleepAtEnd: false,
  });
  writeStoredSession(null);
  setApiAuthToken(null);
  const desktop = typeof window === 'undefined' ? undefined : window.desktop;
  await desktop?.sleep(null).catch(() => undefined);
  await request;
}

// ---- Collections ----

const COLLECTION_TYPES = new Set(['album', 'albums', 'playlist', 'playlists']);

type CollectionItem = Pick<CatalogItem, 'type' | 'sourceProvider' | 'id' | 'url'>;

function importCollection(item: CollectionItem): Promise<Playlist> {
  const type = item.type === 'album' || item.type === 'albums' ? 'album' : 'playlist';
  switch (item.sourceProvider) {
    case 'spotify':
      return api.importSpotifyCollection({ type, id: item.id });
    case 'yandex':
      return api.importYandexCollection({ type, id: item.id });
    case 'deezer':
      return api.importDeezerCollection({ type, id: item.id });
    default:
      return api.importSoundCloudCollection({ type, id: item.id, url: item.url });
  }
}

export async function toggleCollectionInLibrary(item: CollectionItem): Promise<void> {
  if (!COLLECTION_TYPES.has(item.type)) return;
  if (!requireSession()) return;
  const session = appStore.getState().session!;
  const key = collectionKey(item);
  if (appStore.getState().pendingCollections.includes(key)) return;
  setAppState((s) => ({ pendingCollections: [...s.pendingCollections, key] }));
  try {
    const state = appStore.getState();
    const match = findLibraryCollection(item, state.playlists);
    if (!state.playlistsReady && !match) {
      await reloadPlaylists(session);
      return;
    }
    let removed: boolean;
    if (match) {
      await api.deletePlaylist(match.id);
      if (!isCurrentSession(session)) return;
      nextPlaylistGeneration();
      setAppState((s) => ({ playlists: s.playlists.filter((p) => p.id !== match.id) }));
      removed = true;
    } else {
      const created = await importCollection(item);
      if (!isCurrentSession(session)) return;
      nextPlaylistGeneration();
      setAppState((s) => ({
        playlists: [created, ...s.playlists.filter((p) => p.id !== created.id && !findLibraryCollection(item, [p]))],
      }));
      removed = false;
    }
    saveLibraryCache(session);
    showNotice(removed ? 'Подборка удалена из библиотеки' : 'Подборка добавлена в библиотеку');
    void reloadPlaylists(session).catch(() => undefined);
  } catch (error) {
    if (isCurrentSession(session)) throw error;
  } finally {
    if (isCurrentSession(session)) {
      setAppState((s) => ({ pendingCollections: s.pendingCollections.filter((k) => k !== key) }));
    }
  }
}

// ---- Likes ----

export function likeRefusal(track: Track): string | null {
  if (track.likeBlocked || track.publicProfileEntry?.playlistId || 'resolvedTrackId' in track || isStoredTrack(track)) {
    return LIKE_BLOCKED_NOTICE;
  }
  if (isLocalTrack(track)) return LIKE_LOCAL_NOTICE;
  return null;
}

export async function toggleLike(track: Track): Promise<void> {
  if (!requireSession()) return;
  const session = appStore.getState().session!;
  const refusal = likeRefusal(track);
  if (refusal) {
    showNotice(refusal);
    return;
  }
  const resolved = await resolvePlayableTrack(track);
  if (!isCurrentSession(session)) return;
  const before = appStore.getState().liked;
  const index = before.findIndex((item) => item.id === resolved.id);
  const wasLiked = index >= 0;
  const { likeBlocked: _mark, ...clean } = resolved;
  setAppState({ liked: wasLiked ? before.filter((item) => item.id !== resolved.id) : [clean as Track, ...before] });
  try {
    if (wasLiked) await api.unlikeTrack(resolved.id);
    else await api.likeTrack(resolved.id);
  } catch (error) {
    if (!isCurrentSession(session)) return;
    // Undo only this change, so other likes made meanwhile stay.
    setAppState((s) => {
      const rest = s.liked.filter((item) => item.id !== resolved.id);
      if (!wasLiked) return { liked: rest };
      const restored = [...rest];
      restored.splice(Math.min(index, restored.length), 0, before[index]);
      return { liked: restored };
    });
    throw error;
  }
  if (!isCurrentSession(session)) return;
  saveLibraryCache(session);
  showNotice(wasLiked ? 'Трек убран из любимого' : 'Трек добавлен в любимое');
  api.listLikedTracks().then(
    (liked) => {
      if (!isCurrentSession(session) || !Array.isArray(liked)) return;
      setAppState({ liked });
      saveLibraryCache(session);
    },
    () => undefined,
  );
}

// ---- Playlist rows ----

export function playlistTracks(playlist: Playlist): Track[] {
  const manual = playlist.sourceProvider === 'manual';
  const tracks = (playlist.tracks ?? []).map((item) => ({ ...(item.track as Track), likeBlocked: manual }));
  const txt = (playlist.txtTracks ?? []).map((item) => ({ ...(item.track as Track), likeBlocked: true }));
  return [...tracks, ...txt];
}
