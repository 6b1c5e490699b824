import type { User } from '../api/types';
import { writeStoredSession } from '../session';
import { appStore, setAppState } from '../store';

/** Merges fresh fields of the signed-in user into the session, stored and shown. */
export function updateSessionUser(user: Partial<User> & { id?: string }): void {
  const session = appStore.getState().session;
  if (!session || (user.id !== undefined && user.id !== session.user.id)) return;
  const next = { token: session.token, user: { ...session.user, ...user } };
  writeStoredSession(next);
  if (appStore.getState().session?.user.id === session.user.id) setAppState({ session: next });
}
