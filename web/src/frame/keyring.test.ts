// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';

// A shell whose watch of the secret service says `state`, and whose store holds `token`.
function fakeShell(state: string, token: string | null) {
  let handler: ((payload: unknown) => void) | null = null;
  const shell = {
    token,
    listen: vi.fn(async (event: string, fn: (payload: unknown) => void) => {
      if (event === 'zvk:keyring') handler = fn;
      return () => undefined;
    }),
    invoke: vi.fn(async (cmd: string) =>
      cmd === 'keyring_state' ? state : cmd === 'session_token_get' ? shell.token : null,
    ),
    came: async () => {
      handler?.('late');
      await vi.waitFor(() => expect(shell.invoke).toHaveBeenCalledWith('session_token_get'));
      await new Promise((r) => setTimeout(r, 0));
    },
  };
  return shell;
}

async function freshKeyring() {
  vi.resetModules();
  return import('./keyring');
}

beforeEach(() => sessionStorage.clear());

describe('a secret service that comes after the start', () => {
  it('is waited for, and its stored token starts the page again once', async () => {
    const keyring = await freshKeyring();
    const shell = fakeShell('waiting', 'stored-token');
    const reload = vi.fn();
    await keyring.startKeyringWatch(shell, reload);
    expect(keyring.keyringWaiting()).toBe(true);
    await shell.came();
    expect(keyring.keyringWaiting()).toBe(false);
    expect(reload).toHaveBeenCalledTimes(1);
    // The page started again finds the service came late: it does not start once more.
    const again = await freshKeyring();
    const next = fakeShell('late', 'stored-token');
    const reloadAgain = vi.fn();
    await again.startKeyringWatch(next, reloadAgain);
    expect(reloadAgain).not.toHaveBeenCalled();
  });

  it.each([
    ['holds no token', null],
    ['holds an empty token', ''],
  ])('that %s leaves the sign-in as it is', async (_name, token) => {
    const keyring = await freshKeyring();
    const shell = fakeShell('waiting', token);
    const reload = vi.fn();
    await keyring.startKeyringWatch(shell, reload);
    await shell.came();
    expect(keyring.keyringWaiting()).toBe(false);
    expect(reload).not.toHaveBeenCalled();
  });

  it.each(['ready', 'absent'])('is not waited for when the watch says %s', async (state) => {
    const keyring = await freshKeyring();
    const shell = fakeShell(state, 'stored-token');
    const reload = vi.fn();
    await keyring.startKeyringWatch(shell, reload);
    expect(keyring.keyringWaiting()).toBe(false);
    expect(reload).not.toHaveBeenCalled();
  });
});
