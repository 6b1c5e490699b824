import { SESSION_KEY } from './env';

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

interface StorageOps {
  getItem: Storage['getItem'];
  setItem: Storage['setItem'];
  removeItem: Storage['removeItem'];
}

/**
 * Set while the secret store may still hold the token of a session that has ended: a removal
 * it refused, or an older token left behind by a sign-in it refused to keep.
 */
export const TOKEN_REMOVAL_OWED_KEY = 'zvk.web.providers.session-token-removal-owed';

function parseRecord(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

let ready: Promise<void> = Promise.resolve();
let lastWrite: Promise<boolean> = Promise.resolve(true);
let holdsToken = () => false;

/** Whether the page has a session token from the native store, read or signed in since. */
export function sessionTokenHeld(): boolean {
  return holdsToken();
}

/** Settles once the session token has been read from the native store (at once in a browser). */
export function sessionBridgeReady(): Promise<void> {
  return ready;
}

/**
 * Whether the native store took the last token handed to it (kept it, or removed it for a
 * sign-out): false when it refused or did not answer in time. True in a browser.
 */
export function tokenWriteSettled(): Promise<boolean> {
  return lastWrite;
}

/** Installs the bridge once for the page; `sessionBridgeReady` follows it and never rejects. */
export function startSessionTokenBridge(
  invoke: Invoke,
  storage: Storage = window.localStorage,
  proto: StorageOps = Storage.prototype,
): Promise<void> {
  ready = installSessionTokenBridge(invoke, storage, proto).catch(() => undefined);
  return ready;
}

/**
 * Keeps the session token out of web storage: the native credential store holds
 * it, storage holds the record with an empty token, and reads of the session key
 * put the token back in so the rest of the page sees a whole record.
 *
 * The record in storage and the token in the store always belong to one account: a
 * record whose token the store refused is not kept, and a token the store would not
 * remove is removed at the next start that can.
 */
export async function installSessionTokenBridge(
  invoke: Invoke,
  storage: Storage = window.localStorage,
  proto: StorageOps = Storage.prototype,
): Promise<void> {
  let current = '';
  try {
    const answer = await invoke('session_token_get');
    current = typeof answer === 'string' ? answer : '';
  } catch {
    current = '';
  }

  holdsToken = () => current !== '';

  const kept: StorageOps = {
    getItem: proto.getItem,
    setItem: proto.setItem,
    removeItem: proto.removeItem,
  };
  const owe = (owed: boolean) => {
    if (owed) kept.setItem.call(storage, TOKEN_REMOVAL_OWED_KEY, '1');
    else kept.removeItem.call(storage, TOKEN_REMOVAL_OWED_KEY);
  };
  // The store answers in the order it was asked, so the last answer applied is the latest.
  let writes = 0;
  const setToken = (token: string | null): Promise<boolean> => {
    const number = ++writes;
    const write = invoke('session_token_set', { token }).then(
      () => true,
      () => false,
    );
    lastWrite = write;
    void write.then((stored) => {
      if (!token) {
        owe(!stored);
        return;
      }
      if (stored) {
        // The entry now holds this token: whatever was owed is gone with it.
        owe(false);
      } else if (number === writes) {
        // The sign-in lives in this run only: without its record the next start cannot pair
        // this account with the older token still in the store, which is removed then.
        kept.removeItem.call(storage, SESSION_KEY);
        owe(true);
      }
    });
    return write;
  };

  if (kept.getItem.call(storage, TOKEN_REMOVAL_OWED_KEY) !== null) {
    // The token found belongs to a session that ended: it never signs anyone in.
    current = '';
    void setToken(null);
  }

  // A token left in storage by an earlier version moves to the native store.
  const stored = kept.getItem.call(storage, SESSION_KEY);
  if (stored) {
    const record = parseRecord(stored);
    if (record && typeof record.token === 'string' && record.token !== '') {
      if (!current) {
        current = record.token;
        void setToken(current);
      }
      kept.setItem.call(storage, SESSION_KEY, JSON.stringify({ ...record, token: '' }));
    }
  }

  const ours = (target: Storage, key: string) => target === storage && key === SESSION_KEY;

  proto.getItem = function getItem(this: Storage, key: string) {
    const value = kept.getItem.call(this, key);
    if (!ours(this, String(key))) return value;
    if (!value) return value;
    const record = parseRecord(value);
    if (record && current && record.user) return JSON.stringify({ ...record, token: current });
    return null;
  };
  proto.setItem = function setItem(this: Storage, key: string, value: string) {
    if (!ours(this, String(key))) {
      kept.setItem.call(this, key, value);
      return;
    }
    const text = String(value);
    const record = parseRecord(text);
    if (!record) {
      kept.setItem.call(this, key, text);
      return;
    }
    current = typeof record.token === 'string' ? record.token : '';
    kept.setItem.call(this, key, JSON.stringify({ ...record, token: '' }));
    void setToken(current);
  };
  proto.removeItem = function removeItem(this: Storage, key: string) {
    if (ours(this, String(key))) {
      current = '';
      void setToken(null);
    }
    kept.removeItem.call(this, key);
  };
}
