// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

describe('noteInteractive', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    vi.resetModules();
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__ZVK__;
  });

  it('tells the shell once, after the next frame', async () => {
    const invoke = vi.fn(async () => null);
    window.__ZVK__ = { invoke, listen: async () => () => undefined, platform: 'linux', apiBase: null, mediaBase: '' };
    const { noteInteractive } = await import('./shell');
    noteInteractive();
    noteInteractive();
    expect(invoke).not.toHaveBeenCalled();
    await vi.runAllTimersAsync();
    expect(invoke.mock.calls).toEqual([['shell:page|interactive']]);
    noteInteractive();
    await vi.runAllTimersAsync();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('says nothing outside the shell and survives a refused call', async () => {
    const { noteInteractive } = await import('./shell');
    noteInteractive();
    await vi.runAllTimersAsync();
    const invoke = vi.fn(async () => {
      throw new Error('Command shell:page|interactive not found');
    });
    window.__ZVK__ = { invoke, listen: async () => () => undefined, platform: 'linux', apiBase: null, mediaBase: '' };
    noteInteractive();
    await vi.runAllTimersAsync();
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});
