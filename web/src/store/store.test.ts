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
    const queue = [{ key: 'k', track: { id: 't', artist: 'a', title: 'b' } }];
    setAppState((s) => ({ recent: [], activeKey: 'k', queue, settings: { ...s.settings } }));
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

describe('a long queue in storage', () => {
  // WebKit's quota: 5 MiB per origin, a text with any character beyond Latin-1 counted
  // at two bytes a character, one byte otherwise.
  function webkitQuota() {
    const original = Storage.prototype.setItem;
    const bytes = (text: string) => text.length * (/[\u0100-\uffff]/.test(text) ? 2 : 1);
    return vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key, value) {
      let used = bytes(key) + bytes(value);
      for (let i = 0; i < this.length; i += 1) {
        const other = this.key(i)!;
        if (other !== key) used += bytes(other) + bytes(this.getItem(other)!);
      }
      if (used > 5 * 1024 * 1024) throw new DOMException('full', 'QuotaExceededError');
      original.call(this, key, value);
    });
  }

  const entries = (count: number) =>
    Array.from({ length: count }, (_, i) => {
      const id = `${String(i).padStart(8, '0')}-1111-4111-8111-111111111111`;
      const track = {
        id,
        sourceTrackId: String(1_000_000 + i),
        sourceProvider: 'deezer',
        artist: `Исполнитель ${i}`,
        title: `Песня номер ${i}`,
        normalizedQuery: `Исполнитель ${i} - Песня номер ${i}`,
        soundcloudUrl: null,
        streamUrl: `https://127.0.0.1:8443/api/tracks/${id}/stream.m3u8`,
        artworkUrl: `https://127.0.0.1:8443/api/artwork/${id}.jpg`,
        durationMs: 180_000 + i,
        createdAt: '2026-12-16T18:00:00.000Z',
        updatedAt: '2026-12-16T18:00:00.000Z',
        lastUsedAt: null,
        backendTrackId: id,
      };
      return { key: `${id.slice(0, 8)}-2222-4222-8222-222222222222`, track, source: 'server' };
    });

  it('5,000 entries, shuffled, come back whole at the next start', async () => {
    const quota = webkitQuota();
    const { setAppState, appStore } = await freshStore();
    const ordered = entries(5000);
    const queue = [...ordered].reverse();
    setAppState({ queue, ordered, activeKey: queue[10].key });
    expect(appStore.getState().notice).toBeNull();
    const restored = (await freshStore()).appStore.getState();
    expect(restored.queue).toEqual(queue);
    expect(restored.ordered).toEqual(ordered);
    expect(restored.activeKey).toBe(queue[10].key);
    quota.mockRestore();
  });

  it('a save that storage refuses is told to the listener', async () => {
    const { setAppState, appStore, QUEUE_NOT_SAVED } = await freshStore();
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const queue = entries(3);
    setAppState({ queue, ordered: queue });
    expect(appStore.getState().notice).toBe(QUEUE_NOT_SAVED);
    spy.mockRestore();
  });

  it('a queue kept as plain lists by an earlier version still comes back', async () => {
    const queue = entries(2);
    localStorage.setItem(`${P}queue`, JSON.stringify(queue));
    localStorage.setItem(`${P}ordered`, JSON.stringify([queue[1], queue[0]]));
    const { appStore } = await freshStore();
    expect(appStore.getState().queue).toEqual(queue);
    expect(appStore.getState().ordered).toEqual([queue[1], queue[0]]);
  });
});

describe('the queue write rate', () => {
  const track = (i: number, resolved = false) => ({
    id: `t${i}`,
    artist: `Исполнитель ${i}`,
    title: `Песня ${i}`,
    streamUrl: resolved ? `https://cdn.example/${i}?signature=${Math.random()}` : undefined,
  });
  const queueOf = (count: number) =>
    Array.from({ length: count }, (_, i) => ({ key: `k${i}`, track: track(i), source: 'server' }));

  // What the engine does as each track starts: the entry's track is replaced by the resolved
  // one, the active entry moves on, and the position ticks.
  async function changeTracks(store: Awaited<ReturnType<typeof freshStore>>, times: number) {
    for (let n = 0; n < times; n += 1) {
      const { queue } = store.appStore.getState();
      const key = queue[n % queue.length].key;
      const swap = (list: typeof queue) => list.map((e) => (e.key === key ? { ...e, track: track(n, true) } : e));
      store.setAppState({ activeKey: key, position: 0, buffering: true });
      store.setAppState((s) => ({ queue: swap(s.queue), ordered: swap(s.ordered) }));
      for (let tick = 1; tick <= 3; tick += 1) store.setAppState({ position: tick, buffering: false });
    }
  }

  it('in a browser, 1,000 track changes never write the queue again, only the active entry', async () => {
    const store = await freshStore();
    const queue = queueOf(50);
    store.setAppState({ queue, ordered: queue, activeKey: 'k0' });
    const spy = vi.spyOn(Storage.prototype, 'setItem');
    await changeTracks(store, 1000);
    const keys = spy.mock.calls.map((c) => c[0]);
    expect(keys.filter((k) => k === `${P}queue`)).toEqual([]);
    expect(keys.every((k) => k === `${P}activeKey` || k === `${P}recent`)).toBe(true);
    // A real edit of the queue is written at once.
    spy.mockClear();
    store.setAppState((s) => ({ queue: [...s.queue].reverse(), ordered: [...s.ordered].reverse() }));
    expect(spy.mock.calls.map((c) => c[0])).toEqual([`${P}queue`]);
    spy.mockRestore();
    const next = (await freshStore()).appStore.getState();
    expect(next.queue.map((e) => e.key)).toEqual(queue.map((e) => e.key).reverse());
  });

  describe('inside the shell', () => {
    let calls: Array<{ cmd: string; args?: Record<string, unknown> }>;
    let answer: unknown;

    async function shellStore() {
      vi.resetModules();
      const keeper = await import('../frame/keptQueue');
      await keeper.startQueueKeeper(async (cmd, args) => {
        calls.push({ cmd, args });
        return cmd === 'queue_get' ? answer : null;
      });
      return import('./index');
    }

    beforeEach(() => {
      calls = [];
      answer = null;
    });

    const handedOver = () => calls.filter((c) => c.cmd === 'queue_set').map((c) => c.args!);

    it('hands the queue over only when its entries or their order change, and writes no web storage', async () => {
      const store = await shellStore();
      const queue = queueOf(50);
      const spy = vi.spyOn(Storage.prototype, 'setItem');
      store.setAppState({ queue, ordered: queue, activeKey: 'k0' });
      expect(handedOver()).toHaveLength(1);
      expect(handedOver()[0].queue).toBeDefined();
      calls = [];
      await changeTracks(store, 1000);
      // The active entry only, a few bytes each: never the queue itself.
      expect(handedOver().filter((change) => 'queue' in change)).toEqual([]);
      expect(handedOver().every((change) => typeof change.activeKey === 'string')).toBe(true);
      expect(spy.mock.calls.map((c) => c[0]).filter((k) => !k.endsWith('recent'))).toEqual([]);
      spy.mockRestore();
    });

    it('the kept queue is the one the page starts with', async () => {
      const queue = queueOf(3);
      const { encodeQueue } = await import('./queueStorage');
      answer = { activeKey: 'k1', queue: encodeQueue(queue, [...queue].reverse()) };
      localStorage.setItem(`${P}queue`, JSON.stringify(queueOf(7)));
      const state = (await shellStore()).appStore.getState();
      expect(state.queue).toEqual(queue);
      expect(state.ordered).toEqual([...queue].reverse());
      expect(state.activeKey).toBe('k1');
      // What web storage still held is gone.
      expect(localStorage.getItem(`${P}queue`)).toBeNull();
    });

    it('a queue an older version kept in web storage is handed over once', async () => {
      const queue = queueOf(4);
      localStorage.setItem(`${P}queue`, JSON.stringify(queue));
      localStorage.setItem(`${P}activeKey`, JSON.stringify('k2'));
      const state = (await shellStore()).appStore.getState();
      expect(state.queue).toEqual(queue);
      expect(state.activeKey).toBe('k2');
      expect(handedOver()).toHaveLength(1);
      expect(handedOver()[0].activeKey).toBe('k2');
      await Promise.resolve();
      await Promise.resolve();
      expect(localStorage.getItem(`${P}queue`)).toBeNull();
      expect(localStorage.getItem(`${P}activeKey`)).toBeNull();
    });
  });
});

describe('saved values inside the shell', () => {
  let calls: Array<{ cmd: string; args?: Record<string, unknown> }>;
  let kept: Record<string, unknown>;
  let refuse: boolean;

  async function shellStore() {
    vi.resetModules();
    const keeper = await import('../frame/keptValues');
    await keeper.startValueKeeper(async (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === 'kept_get') return kept;
      if (refuse) throw new Error('invalid args `value` for command `kept_set`: larger than 32 MiB');
      return null;
    });
    return import('./index');
  }

  const handedOver = () => calls.filter((c) => c.cmd === 'kept_set').map((c) => c.args!);
  const settle = async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  };

  beforeEach(() => {
    calls = [];
    kept = {};
    refuse = false;
  });

  it('reads what the native side kept and hands every change over, writing no web storage', async () => {
    kept = { settings: { volume: 0.3 }, navWidth: 240, recent: [{ id: 't1', artist: 'a', title: 'b' }] };
    localStorage.setItem(`${P}navWidth`, '100');
    const store = await shellStore();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    expect(store.appStore.getState().settings.volume).toBe(0.3);
    expect(store.appStore.getState().recent).toEqual(kept.recent);
    expect(store.readStored('navWidth', 208)).toBe(240);
    // A read gives a copy: changing it changes nothing kept.
    store.readStored<{ volume: number }>('settings', { volume: 0 }).volume = 1;
    expect(store.readStored<{ volume: number }>('settings', { volume: 0 }).volume).toBe(0.3);

    expect(store.writeStored('navWidth', 300)).toBe(true);
    store.updateSettings({ volume: 0.5 });
    store.writeStored('search-history.u1', null);
    expect(handedOver()).toEqual([
      { key: 'navWidth', value: 300 },
      { key: 'settings', value: { ...store.defaultSettings, volume: 0.5 } },
      { key: 'search-history.u1', value: null },
    ]);
    expect(store.readStored('navWidth', 208)).toBe(300);
    expect(store.readStored('search-history.u1', [])).toEqual([]);
    expect(setItem).not.toHaveBeenCalled();
    setItem.mockRestore();
  });

  it('values an older version kept in web storage are handed over once, then let go', async () => {
    const session = JSON.stringify({ token: 'tok', user: { id: 'u1' } });
    localStorage.setItem(`${P}session`, session);
    localStorage.setItem(`${P}settings`, JSON.stringify({ volume: 0.2 }));
    localStorage.setItem(`${P}library.u1`, JSON.stringify({ liked: [], txt: [], playlists: [] }));
    localStorage.setItem(`${P}recent`, JSON.stringify([{ id: 'old' }]));
    localStorage.setItem(`${P}navWidth`, '{oops');
    kept = { recent: [{ id: 'newer' }] };
    const store = await shellStore();
    expect(store.appStore.getState().settings.volume).toBe(0.2);
    // The native side's own value is the newer one.
    expect(store.appStore.getState().recent).toEqual([{ id: 'newer' }]);
    const byKey = (a: Record<string, unknown>, b: Record<string, unknown>) =>
      String(a.key).localeCompare(String(b.key));
    expect(handedOver().sort(byKey)).toEqual([
      { key: 'library.u1', value: { liked: [], txt: [], playlists: [] } },
      { key: 'settings', value: { volume: 0.2 } },
    ]);
    await settle();
    expect(Object.keys(localStorage)).toEqual([`${P}session`]);
    expect(localStorage.getItem(`${P}session`)).toBe(session);
    // The next start finds nothing more to take over.
    calls = [];
    kept = { recent: [{ id: 'newer' }], settings: { volume: 0.2 } };
    await shellStore();
    expect(handedOver()).toEqual([]);
  });

  it('a value the native side did not take over stays in web storage', async () => {
    localStorage.setItem(`${P}settings`, JSON.stringify({ volume: 0.2 }));
    refuse = true;
    const store = await shellStore();
    expect(store.appStore.getState().settings.volume).toBe(0.2);
    expect(handedOver()).toEqual([{ key: 'settings', value: { volume: 0.2 } }]);
    await settle();
    // Tried again at the next start.
    expect(localStorage.getItem(`${P}settings`)).toBe(JSON.stringify({ volume: 0.2 }));
  });

  it('a change the native side refuses is told to the listener', async () => {
    const store = await shellStore();
    refuse = true;
    store.setAppState({ savedQueues: [{ id: 'q', name: 'Очередь', tracks: [], createdAt: '2026-01-01' }] });
    expect(store.appStore.getState().notice).toBeNull();
    await settle();
    expect(store.appStore.getState().notice).toBe(store.CHANGE_NOT_SAVED);
    // What the listener sees stays.
    expect(store.appStore.getState().savedQueues).toHaveLength(1);
  });
});
