// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const P = 'zvk.web.providers.';

async function freshStore() {
  vi.resetModules();
  return import('./index');
}

beforeEach(() => localStorage.clear());

describe('start from storage', () => {
  it('an empty storage gives the defaults', async () => {
    const { appStore, defaultSettings } = await freshStore();
    const s = appStore.getState();
    expect(s.settings).toEqual(defaultSettings);
    expect(s.settings.volume).toBe(0.65);
    expect(s.queue).toEqual([]);
    expect(s.ordered).toEqual([]);
    expect(s.view).toBe('library');
    expect(s.activeKey).toBeNull();
    expect(Object.keys(s)[0]).toBe('routePlaylistId');
    expect(Object.keys(s).at(-1)).toBe('notice');
  });

  it('stored settings overlay the defaults member by member and keep unknown keys', async () => {
    localStorage.setItem(`${P}settings`, JSON.stringify({ volume: 0.2, futureKey: 7 }));
    const { appStore } = await freshStore();
    const { settings } = appStore.getState();
    expect(settings.volume).toBe(0.2);
    expect(settings.discordPause).toBe('delay');
    expect(settings.futureKey).toBe(7);
  });

  it('a queue without "ordered" restores ordered equal to the queue', async () => {
    const queue = [{ key: 'k1', track: { id: 't1', artist: 'a', title: 'b' } }];
    localStorage.setItem(`${P}queue`, JSON.stringify(queue));
    localStorage.setItem(`${P}activeKey`, JSON.stringify('k1'));
    const { appStore, currentTrack } = await freshStore();
    expect(appStore.getState().ordered).toEqual(queue);
    expect(currentTrack()).toEqual(queue[0].track);
  });

  it.each([
    ['the text "null"', 'null'],
    ['unparsable text', '{oops'],
  ])('%s counts as missing', async (_name, stored) => {
    localStorage.setItem(`${P}recent`, stored);
    localStorage.setItem(`${P}settings`, stored);
    const { appStore, defaultSettings } = await freshStore();
    expect(appStore.getState().recent).toEqual([]);
    expect(appStore.getState().settings).toEqual(defaultSettings);
  });
});

describe('readStored and writeStored', () => {
  it('round-trips under the prefix and falls back when missing', async () => {
    const { readStored, writeStored } = await freshStore();
    expect(readStored('navWidth', 208)).toBe(208);
    writeStored('navWidth', 240);
    expect(localStorage.getItem(`${P}navWidth`)).toBe('240');
    expect(readStored('navWidth', 208)).toBe(240);
  });

  it('a failing write is dropped silently', async () => {
    const { writeStored } = await freshStore();
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => writeStored('x', 1)).not.toThrow();
    spy.mockRestore();
  });
});

describe('saving subscriber', () => {
  it('changing only the position writes nothing; changing settings writes only settings', async () => {
    const { setAppState, updateSettings } = await freshStore();
    const spy = vi.spyOn(Storage.prototype, 'setItem');
    setAppState({ position: 12, buffering: true });
    expect(spy).not.toHaveBeenCalled();
    updateSettings({ volume: 0.3 });
    expect(spy.mock.calls.map((c) => c[0])).toEqual([`${P}settings`]);
    expect(JSON.parse(localStorage.getItem(`${P}settings`)!).volume).toBe(0.3);
    spy.mockRestore();
  });

  it('writes each changed saved field in the fixed order', async () => {
    const { setAppState } = await freshStore();
    const spy = vi.spyOn(Storage.prototype, 'setItem');
    setAppState((s) => ({ recent: [], activeKey: 'k', queue: [], settings: { ...s.settings } }));
    expect(spy.mock.calls.map((c) => c[0])).toEqual([`${P}settings`, `${P}queue`, `${P}activeKey`, `${P}recent`]);
    spy.mockRestore();
  });
});

describe('setAppState', () => {
  it('merges partials, calls subscribers with new and previous state, ignores the current state itself', async () => {
    const { appStore, setAppState } = await freshStore();
    const seen: Array<[string, string]> = [];
    appStore.subscribe((next, prev) => seen.push([next.view, prev.view]));
    const before = appStore.getState();
    setAppState({ view: 'home' });
    expect(appStore.getState().searchCategory).toBe(before.searchCategory);
    setAppState((s) => s);
    expect(seen).toEqual([['home', 'library']]);
  });
});

describe('showNotice', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a second notice restarts the 6 s clearing', async () => {
    const { appStore, showNotice } = await freshStore();
    showNotice('first');
    vi.advanceTimersByTime(3000);
    showNotice('second');
    vi.advanceTimersByTime(5999);
    expect(appStore.getState().notice).toBe('second');
    vi.advanceTimersByTime(1);
    expect(appStore.getState().notice).toBeNull();
  });

  it('honours a given time', async () => {
    const { appStore, showNotice } = await freshStore();
    showNotice('short', 1000);
    vi.advanceTimersByTime(1000);
    expect(appStore.getState().notice).toBeNull();
  });
});
