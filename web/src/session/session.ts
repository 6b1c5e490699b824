// Start-up, sign-in and sign-out of the account.
import { ApiError, setApiAuthToken } from '../api/client';
import * as api from '../api/endpoints';
import type { Session, Track } from '../api/types';
import { errorText } from '../frame';
import { finishListening } from '../listening';
import { appStore, setAppState, showNotice } from '../store';
import { readLibraryCache } from './libraryCache';
import { reloadLibrary } from './libraryLoads';
import { isCurrentSession, readStoredSession, writeStoredSession } from './storedSession';

export const SESSION_EXPIRED_NOTICE = 'Сессия истекла. Войдите снова.';
export const OFFLINE_LIBRARY_NOTICE = 'Нет связи с сервером. Показываем сохранённую библиотеку.';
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
    } else if (!check.noticeShown) {
      check.noticeShown = true;
      showNotice(OFFLINE_LIBRARY_NOTICE);
    }
  }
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
