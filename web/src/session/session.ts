// Start-up, sign-in and sign-out of the account.
import { ApiError, getApiAuthToken, setApiAuthToken, setTokenRefusedHandler } from '../api/client';
import * as api from '../api/endpoints';
import type { Session, Track } from '../api/types';
import { errorText, sessionBridgeReady, tokenWriteSettled } from '../frame';
import { finishListening } from '../listening';
import { appStore, setAppState, showNotice, type AppState } from '../store';
import { readLibraryCache } from './libraryCache';
import { reloadLibrary } from './libraryLoads';
import { isCurrentSession, readStoredSession, writeStoredSession } from './storedSession';

export const SESSION_EXPIRED_NOTICE = 'Сессия истекла. Войдите снова.';
export const UNSAVED_SIGN_IN_NOTICE =
  'Хранилище паролей не сохранило вход: после перезапуска приложения войдите снова.';
export const TOKEN_LEFT_NOTICE =
  'Хранилище паролей не дало удалить данные входа: они будут удалены при следующем запуске.';
export const OFFLINE_LIBRARY_NOTICE = 'Нет связи с сервером. Показываем сохранённую библиотеку.';
/** The service answered the account or the library in a shape the page cannot use. */
export const UNEXPECTED_LIBRARY_NOTICE = 'Сервер вернул неожиданный ответ. Показываем сохранённую библиотеку.';
/** How long the start waits for the service before it shows the cached library. */
export const START_WAIT_MS = 4000;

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

const refusedJobs = new Set<string>();

/**
 * True when a download in the payload has just failed because the service refused the
 * token the shell sent; the page then asks the service about the account itself.
 */
export function downloadRefusedToken(payload: unknown): boolean {
  const jobs = (payload as { jobs?: unknown } | null)?.jobs;
  if (!Array.isArray(jobs)) return false;
  let refused = false;
  for (const job of jobs as Array<{ id?: unknown; status?: unknown; error?: unknown }>) {
    if (job?.status !== 'failed' || typeof job.id !== 'string' || refusedJobs.has(job.id)) continue;
    if (typeof job.error === 'string' && /\(401\)\.?$/.test(job.error)) {
      refusedJobs.add(job.id);
      refused = true;
    }
  }
  return refused;
}

export function stopDownloadsSubscription(): void {
  downloadsSubscription?.();
  downloadsSubscription = null;
}

/**
 * Asks the service for the stored session's account and loads its library; a 401 ends the
 * sign-in, any other failure keeps the cached library with the no-connection notice (once).
 */
async function checkAccount(stored: Session, check: { answered: boolean; noticeShown: boolean }): Promise<void> {
  try {
    const user = await api.getCurrentUser();
    check.answered = true;
    if (!isCurrentSession(stored)) return;
    if (user?.id !== undefined && user.id !== stored.user.id) {
      // The token signs in another account than the one this device kept: neither is trusted.
      await endSession('expired');
      return;
    }
    const merged: Session = { token: stored.token, user: { ...stored.user, ...(user ?? {}) } };
    writeStoredSession(merged);
    setAppState({ session: merged });
    await reloadLibrary();
  } catch (error) {
    const current = appStore.getState().session;
    if (!current || current.token !== stored.token) return;
    if (error instanceof ApiError && error.status === 401) {
      // The client handed the refusal to `endSession`; the start waits for it.
      await endSession('expired');
    } else if (!check.noticeShown) {
      check.noticeShown = true;
      const unexpected = error instanceof ApiError && error.code === 'INVALID_RESPONSE';
      showNotice(unexpected ? UNEXPECTED_LIBRARY_NOTICE : OFFLINE_LIBRARY_NOTICE);
    }
  }
}

function clearSignedInState() {
  return { liked: [], txt: [], playlists: [], pendingCollections: [], playlistsReady: false };
}

/**
 * What a session leaves on this device once it ends: nothing the next account could see.
 * The library caches and unsent listening events stay in storage under their user's id.
 */
export function endedSessionState(): Partial<AppState> {
  return {
    session: null,
    ...clearSignedInState(),
    queue: [],
    ordered: [],
    activeKey: null,
    recent: [],
    savedQueues: [],
    playing: false,
    buffering: false,
    position: 0,
    duration: 0,
    error: null,
    searchQuery: '',
    searchSubmittedQuery: '',
    searchCategory: 'all',
    routePlaylistId: null,
    routeCollection: null,
    view: 'home',
    modal: null,
    panel: null,
    lyricsFull: false,
    sleepDeadline: null,
    sleepAtEnd: false,
  };
}

export type SessionEnd = 'signed-out' | 'expired';

let ending: Promise<void> | null = null;

/**
 * Ends the session, whatever ends it: the listener's sign-out, or the service refusing the
 * token (at start or during use). Clears what the next account could see, removes the
 * stored record and its token, and says when the secret store would not let the token go.
 */
export function endSession(how: SessionEnd): Promise<void> {
  ending ??= runEndSession(how).finally(() => {
    ending = null;
  });
  return ending;
}

async function runEndSession(how: SessionEnd): Promise<void> {
  // Playback ends first, so its listening events are stored for this user.
  await finishListening();
  // Sent while the token is still set.
  const request = how === 'signed-out' ? api.logout().catch(() => undefined) : Promise.resolve();
  setAppState(endedSessionState());
  writeStoredSession(null);
  const removed = tokenWriteSettled();
  setApiAuthToken(null);
  if (how === 'expired') showNotice(SESSION_EXPIRED_NOTICE);
  const desktop = typeof window === 'undefined' ? undefined : window.desktop;
  await desktop?.sleep(null).catch(() => undefined);
  const told = removed.then((done) => {
    if (done || appStore.getState().session) return;
    showNotice(how === 'expired' ? `${SESSION_EXPIRED_NOTICE} ${TOKEN_LEFT_NOTICE}` : TOKEN_LEFT_NOTICE);
  });
  await Promise.all([request, told]);
}

// A 401 to a request made with the signed-in token ends that session, once.
setTokenRefusedHandler((token) => {
  if (appStore.getState().session?.token === token && getApiAuthToken() === token) void endSession('expired');
});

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
        // A 401 here ends the session through the client, like any other refusal.
        if (downloadRefusedToken(payload) && appStore.getState().session)
          void api.getCurrentUser().catch(() => undefined);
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
    // The token comes from the secret store, which may still be asking for its password.
    await sessionBridgeReady();
    const stored = readStoredSession();
    if (!stored) return;
    setApiAuthToken(stored.token);
    setAppState({ session: stored, ...readLibraryCache(stored.user.id) });
    const check = { answered: false, noticeShown: false };
    const checked = checkAccount(stored, check);
    // A service that takes the connection and stays silent must not hold the window: without
    // an answer to the account check the cached library shows after a short wait, and the
    // answer lands when it comes. A service that answers gets its library into the first view.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const inTime = await Promise.race([
      checked.then(() => true),
      new Promise<boolean>((resolve) => (timer = setTimeout(() => resolve(false), START_WAIT_MS))),
    ]);
    clearTimeout(timer);
    if (inTime) return;
    if (check.answered) {
      await checked;
    } else if (isCurrentSession(stored)) {
      check.noticeShown = true;
      showNotice(OFFLINE_LIBRARY_NOTICE);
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
  void tokenWriteSettled().then((kept) => {
    if (!kept && isCurrentSession(session)) showNotice(UNSAVED_SIGN_IN_NOTICE);
  });
  try {
    await reloadLibrary();
  } catch (error) {
    if (isCurrentSession(session)) showNotice(`Вы вошли. ${errorText(error)}`);
  }
}

export function signOut(): Promise<void> {
  return endSession('signed-out');
}
