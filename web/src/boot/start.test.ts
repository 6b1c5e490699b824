// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkForUpdate, handleQuitRequest, startDesktopBridge, updateQuestion } from './start';
import type { ZvkShell } from '../frame/shell';

describe('quit flow', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('exits as soon as the listening flush ends', async () => {
    const invoke = vi.fn(async () => null);
    const done = handleQuitRequest(invoke, async () => async () => undefined);
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(invoke).toHaveBeenCalledWith('app_exit');
  });

  it('exits after 1800 ms when the flush hangs', async () => {
    const invoke = vi.fn(async () => null);
    void handleQuitRequest(invoke, async () => () => new Promise<void>(() => undefined));
    await vi.advanceTimersByTimeAsync(1799);
    expect(invoke).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(invoke).toHaveBeenCalledWith('app_exit');
  });

  it('brings the copies for older versions up to date before the exit, a hanging flush or not', async () => {
    for (const finish of [async () => undefined, () => new Promise<void>(() => undefined)]) {
      const steps: string[] = [];
      const invoke = vi.fn(async (cmd: string) => void steps.push(cmd));
      const done = handleQuitRequest(
        invoke,
        async () => finish,
        async () => () => void steps.push('mirror'),
      );
      await vi.advanceTimersByTimeAsync(1800);
      await done;
      expect(steps).toEqual(['mirror', 'app_exit']);
    }
  });

  it.each([
    ['the flush fails', async () => async () => Promise.reject(new Error('offline'))],
    ['the chunk fails to load', async () => Promise.reject(new Error('chunk'))],
  ])('exits when %s', async (_name, loader) => {
    const invoke = vi.fn(async () => null);
    const done = handleQuitRequest(invoke, loader as () => Promise<() => Promise<void>>);
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(invoke).toHaveBeenCalledWith('app_exit');
  });
});

describe('update check', () => {
  it('asks with the version and installs only on consent', async () => {
    const invoke = vi.fn(async (cmd: string) => (cmd === 'update_check' ? '1.2.3' : null));
    const ask = vi.fn(async () => true);
    await checkForUpdate(invoke, ask);
    expect(ask).toHaveBeenCalledWith('Доступна версия ZVK 1.2.3. Установить сейчас? Приложение перезапустится.');
    expect(invoke).toHaveBeenLastCalledWith('update_install');
  });

  it.each<[string, () => Promise<unknown>, () => Promise<boolean>]>([
    ['a refusal', async () => '1.2.3', async () => false],
    ['no update', async () => null, async () => true],
    ['a failing check', async () => Promise.reject(new Error('x')), async () => true],
  ])('does not install after %s', async (_name, check, ask) => {
    const invoke = vi.fn(async (cmd: string) => (cmd === 'update_check' ? check() : null));
    await checkForUpdate(invoke, ask);
    expect(invoke).not.toHaveBeenCalledWith('update_install');
  });

  it('swallows a failing install', async () => {
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === 'update_check') return '2.0.0';
      throw new Error('install failed');
    });
    await expect(checkForUpdate(invoke, () => true)).resolves.toBeUndefined();
  });

  it('question text', () => {
    expect(updateQuestion('0.9')).toBe('Доступна версия ZVK 0.9. Установить сейчас? Приложение перезапустится.');
  });
});

describe('startDesktopBridge timers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('applies the pending link 600 ms after the answer and checks updates at 15 s and every 6 h', async () => {
    const calls: string[] = [];
    const listeners = new Map<string, (p: unknown) => void>();
    const shell: ZvkShell = {
      invoke: async (cmd) => {
        calls.push(cmd);
        if (cmd === 'take_pending_link') return '/home';
        return null;
      },
      listen: async (event, handler) => {
        listeners.set(event, handler);
        return () => undefined;
      },
      platform: 'linux',
      apiBase: null,
      mediaBase: 'http://127.0.0.1:1/t/',
    };
    const pops: string[] = [];
    window.addEventListener('popstate', () => pops.push(window.location.pathname));
    startDesktopBridge(shell);
    expect(window.desktop).toBeDefined();
    expect([...listeners.keys()].sort()).toEqual(['zvk:navigate', 'zvk:quit-request']);

    await vi.advanceTimersByTimeAsync(599);
    expect(pops).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(pops).toEqual(['/home']);

    const checks = () => calls.filter((c) => c === 'update_check').length;
    await vi.advanceTimersByTimeAsync(15_000 - 600 - 1);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(6 * 3600_000 - 15_000);
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(6 * 3600_000);
    expect(checks()).toBe(3);

    listeners.get('zvk:navigate')!('/playlists');
    expect(pops.at(-1)).toBe('/playlists');
  });
});
