import { create } from 'zustand';
import type { Playlist, Session, Track, TxtTrack } from '../api/types';
import { SESSION_KEY } from '../frame/env';
import { keptQueue, queueKeeper } from '../frame/keptQueue';
import { keptValues, valueKeeper } from '../frame/keptValues';
import { TOKEN_REMOVAL_OWED_KEY } from '../frame/sessionToken';
import { createQueueSaver, type QueueParts } from './queueSaving';
import { mirrorForOlderPrograms, readQueueCopy, STORAGE_PREFIX, takeOverOlderCopies } from './olderCopies';
import { compactJson, decodeQueue, encodeQueue } from './queueStorage';
import { defaultSettings, readSettings, type Settings } from './settings';

export { STORAGE_PREFIX } from './olderCopies';
export { defaultSettings, type RepeatMode, type Settings } from './settings';

export type View = 'library' | 'home' | 'search' | 'playlist' | 'collection' | 'settings' | 'downloads';
export type SearchCategory = 'all' | 'artists' | 'albums' | 'playlists';
export type LibrarySection = 'tracks' | 'playlists' | 'queues';
export type Panel = 'queue' | 'lyrics' | null;
export type Modal = 'auth' | 'eq' | 'sleep' | null;
export type Provider = 'soundcloud' | 'spotify' | 'yandex' | 'deezer';
export type CollectionType = 'album' | 'playlist' | 'artist';

export interface RouteCollection {
  type: CollectionType;
  id: string;
  provider?: Provider;
  bySlug?: boolean;
}

export interface QueueEntry {
  key: string;
  track: Track;
  source?: unknown;
  [extra: string]: unknown;
}

export interface SavedQueue {
  id: string;
  name: string;
  tracks: Track[];
  createdAt: string;
}

export interface AppState {
  routePlaylistId: string | null;
  routeCollection: RouteCollection | null;
  routeVersion: number;
  routeScroll: number;
  session: Session | null;
  ready: boolean;
  view: View;
  searchQuery: string;
  searchSubmittedQuery: string;
  searchCategory: SearchCategory;
  librarySection: LibrarySection;
  panel: Panel;
  lyricsFull: boolean;
  /** The window is hidden in the tray: the layout keeps only what plays, nothing that is drawn. */
  hiddenInTray: boolean;
  modal: Modal;
  liked: Track[];
  txt: TxtTrack[];
  playlists: Playlist[];
  playlistsReady: boolean;
  pendingCollections: string[];
  offline: Track[];
  jobs: unknown[];
  queue: QueueEntry[];
  ordered: QueueEntry[];
  activeKey: string | null;
  playing: boolean;
  buffering: boolean;
  position: number;
  duration: number;
  error: string | null;
  recent: Track[];
  savedQueues: SavedQueue[];
  settings: Settings;
  sleepDeadline: number | null;
  sleepAtEnd: boolean;
  notice: string | null;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

// Inside the shell the native side keeps the page's values; web storage keeps them in a
// browser.
export function readStored<T>(key: string, fallback: T): T {
  try {
    const kept = keptValues();
    const text = kept ? kept.get(key) : storage()?.getItem(STORAGE_PREFIX + key);
    if (text === null || text === undefined) return fallback;
    const value: unknown = JSON.parse(text);
    return value === null ? fallback : (value as T);
  } catch {
    return fallback;
  }
}

/**
 * Stores the value; false when storage refused it (full or unavailable). Inside the shell the
 * change is handed over, and `onLost` hears when the native side did not take it.
 */
export function writeStored(key: string, value: unknown, onLost?: () => void): boolean {
  try {
    const kept = keptValues();
    const keep = valueKeeper();
    if (kept && keep) {
      if (value === null || value === undefined) kept.delete(key);
      else kept.set(key, JSON.stringify(value));
      keep(key, value ?? null).catch(() => onLost?.());
      return true;
    }
    storage()?.setItem(STORAGE_PREFIX + key, compactJson(value));
    return true;
  } catch {
    // Memory stays right, the next change retries; the saving subscriber tells the listener.
    return false;
  }
}

// Web storage is where these live inside the shell too: the session record and its token's state.
const WEB_STORAGE_ONLY = new Set([
  SESSION_KEY.slice(STORAGE_PREFIX.length),
  TOKEN_REMOVAL_OWED_KEY.slice(STORAGE_PREFIX.length),
]);

// Inside the shell, what an older program changed later than the native side's copy is taken
// over before the store is built; the queue, when its copy is the later one, is the one to
// start with.
function takeOverAtStart(): QueueParts | null {
  const kept = keptValues();
  const keep = valueKeeper();
  const stored = storage();
  if (!kept || !keep || !stored) return null;
  try {
    return takeOverOlderCopies({ storage: stored, kept, keep, keepQueue: queueKeeper(), ownKeys: WEB_STORAGE_ONLY });
  } catch {
    // Web storage unavailable: the native side's values stand.
    return null;
  }
}
const takenOverQueue = takeOverAtStart();

function asList<T>(value: unknown, fallback: T[]): T[] {
  return Array.isArray(value) ? (value as T[]) : fallback;
}

// Inside the shell the native side keeps the queue, unless an older program changed it later;
// web storage holds it in a browser.
function storedQueue(): QueueParts<QueueEntry> {
  const kept = keptQueue();
  if (takenOverQueue) return takenOverQueue as QueueParts<QueueEntry>;
  if (kept !== undefined) {
    const compact = decodeQueue(kept?.queue) as { queue: QueueEntry[]; ordered: QueueEntry[] } | null;
    return {
      queue: compact?.queue ?? [],
      ordered: compact?.ordered ?? [],
      activeKey: typeof kept?.activeKey === 'string' ? kept.activeKey : null,
    };
  }
  return readQueueCopy(storage()) as QueueParts<QueueEntry>;
}

export function initialState(): AppState {
  const { queue, ordered, activeKey } = storedQueue();
  return {
    routePlaylistId: null,
    routeCollection: null,
    routeVersion: 0,
    routeScroll: 0,
    session: null,
    ready: false,
    view: 'library',
    searchQuery: '',
    searchSubmittedQuery: '',
    searchCategory: 'all',
    librarySection: 'tracks',
    panel: null,
    lyricsFull: false,
    hiddenInTray: false,
    modal: null,
    liked: [],
    txt: [],
    playlists: [],
    playlistsReady: false,
    pendingCollections: [],
    offline: [],
    jobs: [],
    queue,
    ordered,
    activeKey,
    playing: false,
    buffering: false,
    position: 0,
    duration: 0,
    error: null,
    recent: asList<Track>(readStored<unknown>('recent', []), []),
    savedQueues: asList<SavedQueue>(readStored<unknown>('savedQueues', []), []),
    settings: readSettings(readStored<unknown>('settings', {}), defaultSettings),
    sleepDeadline: null,
    sleepAtEnd: false,
    notice: null,
  };
}

export const appStore = create<AppState>()(() => initialState());

export type StatePatch = Partial<AppState> | AppState;

export function setAppState(partial: StatePatch | ((state: AppState) => StatePatch)): void {
  const current = appStore.getState();
  const patch = typeof partial === 'function' ? partial(current) : partial;
  if (patch === current) return;
  appStore.setState({ ...current, ...patch }, true);
}

export function updateSettings(partial: Partial<Settings>): void {
  setAppState((state) => ({ settings: { ...state.settings, ...partial } }));
}

let noticeTimer: ReturnType<typeof setTimeout> | null = null;

export function showNotice(text: string, ms = 6000): void {
  // A quiet failure gives the empty text: it shows nothing and leaves the notice shown.
  if (!text) return;
  if (noticeTimer !== null) clearTimeout(noticeTimer);
  setAppState({ notice: text });
  noticeTimer = setTimeout(() => {
    noticeTimer = null;
    setAppState({ notice: null });
  }, ms);
}

export function currentTrack(): Track | null {
  const { queue, activeKey } = appStore.getState();
  return queue.find((entry) => entry.key === activeKey)?.track ?? null;
}

export const SAVED_FIELDS = ['settings', 'queue', 'ordered', 'activeKey', 'recent', 'savedQueues'] as const;

export const QUEUE_NOT_SAVED = 'Не удалось сохранить очередь на этом устройстве: после перезапуска её может не быть.';
export const CHANGE_NOT_SAVED =
  'Не удалось сохранить изменения на этом устройстве: после перезапуска их может не быть.';

// The queue and its order are kept together, so a change of either writes both.
function saveQueue(state: Pick<AppState, 'queue' | 'ordered'>): boolean {
  if (!writeStored('queue', encodeQueue(state.queue, state.ordered))) return false;
  try {
    storage()?.removeItem(STORAGE_PREFIX + 'ordered');
  } catch {
    // Read only when "queue" holds a plain list.
  }
  return true;
}

const saveQueueParts = createQueueSaver({
  keep: queueKeeper(),
  writeQueue: saveQueue,
  writeActiveKey: (key) => writeStored('activeKey', key),
  onKeepFailed: () => showNotice(QUEUE_NOT_SAVED),
});

/**
 * Brings the copies older programs read up to date (inside the shell, as the program quits), so
 * going back to an older version finds the listener's values.
 */
export function mirrorStoredValues(): void {
  const kept = keptValues();
  const stored = storage();
  if (!kept || !stored) return;
  const { queue, ordered, activeKey } = appStore.getState();
  try {
    mirrorForOlderPrograms({ storage: stored, kept, queue: queueKeeper() ? { queue, ordered, activeKey } : null });
  } catch {
    // Web storage unavailable: older programs find what they kept.
  }
}

appStore.subscribe((next, prev) => {
  let failed: string | null = null;
  for (const field of SAVED_FIELDS) {
    // The queue's order and active entry are saved with it, when the next start needs them.
    if (field === 'ordered' || field === 'activeKey') continue;
    if (field !== 'queue' && next[field] === prev[field]) continue;
    const saved =
      field === 'queue'
        ? saveQueueParts(next, prev)
        : writeStored(field, next[field], () => showNotice(CHANGE_NOT_SAVED));
    if (!saved)
      failed ??=
        field === 'settings' || field === 'savedQueues' || field === 'recent' ? CHANGE_NOT_SAVED : QUEUE_NOT_SAVED;
  }
  if (failed) showNotice(failed);
});
