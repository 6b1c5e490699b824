import { SESSION_KEY } from './env';

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

interface StorageOps {
  getItem: Storage['getItem'];
  setItem: Storage['setItem'];
  removeItem: Storage['removeItem'];
}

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

/**
 * Keeps the session token out of web storage: the native credential store holds
 * it, storage holds the record with an empty token, and reads of the session key
 * put the token back in so the rest of the page sees a whole record.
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

  const kept: StorageOps = {
    getItem: proto.getItem,
    setItem: proto.setItem,
    removeItem: proto.removeItem,
  };
  const setToken = (token: string | null) => {
    invoke('session_token_set', { token }).catch(() => undefined);
  };

  // A token left in storage by an earlier version moves to the native store.
  const stored = kept.getItem.call(storage, SESSION_KEY);
  if (stored) {
    const record = parseRecord(stored);
    if (record && typeof record.token === 'string' && record.token !== '') {
      if (!current) {
        current = record.token;
        setToken(current);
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
    setToken(current);
    kept.setItem.call(this, key, JSON.stringify({ ...record, token: '' }));
  };
  proto.removeItem = function removeItem(this: Storage, key: string) {
    if (ours(this, String(key))) {
      current = '';
      setToken(null);
    }
    kept.removeItem.call(this, key);
  };
}
