// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SESSION_KEY } from './env';
import { installSessionTokenBridge, TOKEN_REMOVAL_OWED_KEY, tokenWriteSettled } from './sessionToken';

interface FakeProto {
  getItem: Storage['getItem'];
  setItem: Storage['setItem'];
  removeItem: Storage['removeItem'];
}

/**
 * A fresh storage with its own operations, so each test installs the bridge once; a restart
 * of the program is a fresh storage over the same data.
 */
function makeStorage(data = new Map<string, string>()) {
  const proto: FakeProto = {
    getItem(this: Storage, key: string) {
      return data.has(key) ? data.get(key)! : null;
    },
    setItem(this: Storage, key: string, value: string) {
      data.set(key, String(value));
    },
    removeItem(this: Storage, key: string) {
      data.delete(key);
    },
  };
  const storage = {
    getItem: (k: string) => proto.getItem.call(storage as unknown as Storage, k),
    setItem: (k: string, v: string) => proto.setItem.call(storage as unknown as Storage, k, v),
    removeItem: (k: string) => proto.removeItem.call(storage as unknown as Storage, k),
  };
  const other = {
    getItem: (k: string) => proto.getItem.call(other as unknown as Storage, k),
    setItem: (k: string, v: string) => proto.setItem.call(other as unknown as Storage, k, v),
  };
  return { data, proto, storage, other };
}

function fakeShell(nativeToken: string | null, failGet = false, failSet = false) {
  const calls: Array<[string, unknown]> = [];
  const shell = { failSet };
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    if (cmd === 'session_token_get') {
      if (failGet) throw new Error('locked');
      return nativeToken;
    }
    if (shell.failSet) throw new Error('Хранилище паролей не ответило вовремя.');
    return null;
  });
  return Object.assign(shell, { invoke, calls });
}

const record = (token: string, user: unknown = { id: 'u1' }) => JSON.stringify({ token, user });

describe('session token bridge', () => {
  let env: ReturnType<typeof makeStorage>;
  beforeEach(() => {
    env = makeStorage();
  });

  const install = (invoke: ReturnType<typeof fakeShell>['invoke']) =>
    installSessionTokenBridge(invoke, env.storage as unknown as Storage, env.proto);

  it('keeps a written token out of storage and hands it to the native store', async () => {
    const shell = fakeShell(null);
    await install(shell.invoke);
    env.storage.setItem(SESSION_KEY, record('secret'));
    expect(JSON.parse(env.data.get(SESSION_KEY)!)).toEqual({ token: '', user: { id: 'u1' } });
    expect(shell.calls).toContainEqual(['session_token_set', { token: 'secret' }]);
    expect(JSON.parse(env.storage.getItem(SESSION_KEY)!)).toEqual({ token: 'secret', user: { id: 'u1' } });
  });

  it('sign-out removes the key and clears the native token', async () => {
    const shell = fakeShell('secret');
    env.data.set(SESSION_KEY, record(''));
    await install(shell.invoke);
    expect(JSON.parse(env.storage.getItem(SESSION_KEY)!).token).toBe('secret');
    env.storage.removeItem(SESSION_KEY);
    expect(env.data.has(SESSION_KEY)).toBe(false);
    expect(shell.calls).toContainEqual(['session_token_set', { token: null }]);
    expect(env.storage.getItem(SESSION_KEY)).toBeNull();
  });

  it('migrates a stored token to the native store when it has none', async () => {
    const shell = fakeShell(null);
    env.data.set(SESSION_KEY, record('old'));
    await install(shell.invoke);
    expect(shell.calls).toContainEqual(['session_token_set', { token: 'old' }]);
    expect(JSON.parse(env.data.get(SESSION_KEY)!).token).toBe('');
    expect(JSON.parse(env.storage.getItem(SESSION_KEY)!).token).toBe('old');
  });

  it('discards a stored token when the native store already has one, still blanking storage', async () => {
    const shell = fakeShell('native');
    env.data.set(SESSION_KEY, record('old'));
    await install(shell.invoke);
    expect(shell.calls.filter(([c]) => c === 'session_token_set')).toEqual([]);
    expect(JSON.parse(env.data.get(SESSION_KEY)!).token).toBe('');
    expect(JSON.parse(env.storage.getItem(SESSION_KEY)!).token).toBe('native');
  });

  it('a failing native read counts as no token', async () => {
    const shell = fakeShell(null, true);
    env.data.set(SESSION_KEY, record(''));
    await install(shell.invoke);
    expect(env.storage.getItem(SESSION_KEY)).toBeNull();
  });

  it.each([
    ['a record without a user', JSON.stringify({ token: '' }), null],
    ['an unparsable value', '{broken', null],
    ['an empty value', '', ''],
  ])('reads %s as %s', async (_name, stored, expected) => {
    const shell = fakeShell('native');
    env.data.set(SESSION_KEY, stored);
    await install(shell.invoke);
    expect(env.storage.getItem(SESSION_KEY)).toBe(expected);
  });

  it('leaves an unparsable record alone at start and stores unparsable writes as given', async () => {
    env.data.set(SESSION_KEY, '{broken');
    const shell = fakeShell(null);
    await install(shell.invoke);
    expect(env.data.get(SESSION_KEY)).toBe('{broken');
    env.storage.setItem(SESSION_KEY, 'plain');
    expect(env.data.get(SESSION_KEY)).toBe('plain');
  });

  it('passes other keys and other storage objects through untouched', async () => {
    const shell = fakeShell('native');
    await install(shell.invoke);
    env.storage.setItem('zvk.web.providers.settings', record('kept'));
    expect(env.data.get('zvk.web.providers.settings')).toBe(record('kept'));
    env.other.setItem(SESSION_KEY, record('session-storage'));
    expect(env.data.get(SESSION_KEY)).toBe(record('session-storage'));
    expect(shell.calls.filter(([c]) => c === 'session_token_set')).toEqual([]);
  });

  it('two quick writes send two commands in write order', async () => {
    const shell = fakeShell(null);
    await install(shell.invoke);
    env.storage.setItem(SESSION_KEY, record('one'));
    env.storage.setItem(SESSION_KEY, record('two'));
    expect(shell.calls.filter(([c]) => c === 'session_token_set')).toEqual([
      ['session_token_set', { token: 'one' }],
      ['session_token_set', { token: 'two' }],
    ]);
  });

  describe('when the secret store refuses', () => {
    it('a sign-in it will not keep leaves no record for the next start, which removes the older token', async () => {
      // The store still holds the previous account's token.
      const shell = fakeShell('token-of-a', false, true);
      await install(shell.invoke);
      env.storage.setItem(SESSION_KEY, record('token-of-b', { id: 'b' }));
      expect(await tokenWriteSettled()).toBe(false);
      expect(env.data.has(SESSION_KEY)).toBe(false);
      expect(env.data.get(TOKEN_REMOVAL_OWED_KEY)).toBe('1');

      // The next start, the store open again: the older token is removed and signs no one in.
      const next = fakeShell('token-of-a');
      env = makeStorage(env.data);
      await install(next.invoke);
      expect(next.calls).toContainEqual(['session_token_set', { token: null }]);
      expect(await tokenWriteSettled()).toBe(true);
      expect(env.data.has(TOKEN_REMOVAL_OWED_KEY)).toBe(false);
      env.data.set(SESSION_KEY, record('', { id: 'a' }));
      expect(env.storage.getItem(SESSION_KEY)).toBeNull();
    });

    it('a sign-out it refuses is owed until a start that can remove the token', async () => {
      const shell = fakeShell('secret', false, true);
      env.data.set(SESSION_KEY, record(''));
      await install(shell.invoke);
      env.storage.removeItem(SESSION_KEY);
      expect(await tokenWriteSettled()).toBe(false);
      expect(env.data.get(TOKEN_REMOVAL_OWED_KEY)).toBe('1');

      // A start that still cannot remove it keeps owing it, and never signs in with it.
      const refusing = fakeShell('secret', false, true);
      const again = () => {
        env = makeStorage(env.data);
      };
      again();
      await install(refusing.invoke);
      expect(await tokenWriteSettled()).toBe(false);
      expect(env.data.get(TOKEN_REMOVAL_OWED_KEY)).toBe('1');

      const open = fakeShell('secret');
      again();
      await install(open.invoke);
      expect(await tokenWriteSettled()).toBe(true);
      expect(env.data.has(TOKEN_REMOVAL_OWED_KEY)).toBe(false);
    });

    it('a later sign-in the store keeps settles what was owed', async () => {
      const shell = fakeShell(null, false, true);
      await install(shell.invoke);
      env.storage.setItem(SESSION_KEY, record('one'));
      expect(await tokenWriteSettled()).toBe(false);
      shell.failSet = false;
      env.storage.setItem(SESSION_KEY, record('two'));
      expect(await tokenWriteSettled()).toBe(true);
      expect(env.data.has(TOKEN_REMOVAL_OWED_KEY)).toBe(false);
      expect(JSON.parse(env.storage.getItem(SESSION_KEY)!).token).toBe('two');
    });
  });
});
