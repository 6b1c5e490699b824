// A secret service that comes up after the player (started at sign-in before the keyring): the
// shell watches for it a while after the start. Meanwhile the sign-in says the player waits for
// it; when it comes holding a session token, the page starts again and signs in from it.
import { useSyncExternalStore } from 'react';
import { sessionBridgeReady, sessionTokenHeld } from './sessionToken';
import type { ZvkShell } from './shell';

export const KEYRING_WAITING = 'Ждём хранилище паролей: вход восстановится, как только оно запустится.';
// Once per window: a token that still signs no one in must not start the page again and again.
export const KEYRING_RELOAD_KEY = 'zvk.keyring-late-reload';

let waiting = false;
const listeners = new Set<() => void>();

function setWaiting(value: boolean): void {
  if (waiting === value) return;
  waiting = value;
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function keyringWaiting(): boolean {
  return waiting;
}

export function useKeyringWaiting(): boolean {
  return useSyncExternalStore(subscribe, keyringWaiting);
}

async function keyringCame(shell: Pick<ZvkShell, 'invoke'>, reload: () => void): Promise<void> {
  setWaiting(false);
  if (sessionTokenHeld()) return;
  let token: unknown = null;
  try {
    token = await shell.invoke('session_token_get');
  } catch {
    return;
  }
  if (typeof token !== 'string' || !token || sessionTokenHeld()) return;
  try {
    if (window.sessionStorage.getItem(KEYRING_RELOAD_KEY) !== null) return;
    window.sessionStorage.setItem(KEYRING_RELOAD_KEY, '1');
  } catch {
    return;
  }
  reload();
}

/** Follows the shell's watch of the secret service once the token has been read. */
export async function startKeyringWatch(
  shell: Pick<ZvkShell, 'invoke' | 'listen'>,
  reload: () => void = () => window.location.reload(),
): Promise<void> {
  await sessionBridgeReady();
  await shell
    .listen('zvk:keyring', (payload) => {
      if (payload === 'late') void keyringCame(shell, reload);
    })
    .catch(() => undefined);
  let state: unknown = null;
  try {
    state = await shell.invoke('keyring_state');
  } catch {
    return;
  }
  if (state === 'waiting') setWaiting(true);
  else if (state === 'late') await keyringCame(shell, reload);
}
