// The signed-in record as this device keeps it, and the checks that it is still current.
import { readKeptUser } from '../api/records';
import type { Session } from '../api/types';
import { SESSION_KEY } from '../frame';
import { appStore, setAppState } from '../store';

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
  // A field an older version kept unread is left out; the account stays signed in.
  const user = readKeptUser(record.user);
  return user ? ({ ...record, token: record.token, user } as Session) : null;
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
