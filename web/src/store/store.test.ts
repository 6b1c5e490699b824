// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const P = 'zvk.web.providers.';

async function freshStore() {
  vi.resetModules();
  return import('./index');
}

beforeEach(() => localStorage.clear());
// A test that fails halfway leaves no storage spy to the next.
afterEach(() => vi.restoreAllMocks());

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

  it('inside the shell, 5,000 entries are left for an older version in the compact form it reads, beside the settings', async () => {
    const quota = webkitQuota();
    const native = nativeSide();
    const store = await startInShell(native);
    const ordered = entries(5000);
    const queue = [...ordered].reverse();
    store.setAppState({ queue, ordered, activeKey: queue[10].key });
    store.updateSettings({ volume: 0.4 });
    store.mirrorStoredValues();
    const { decodeQueue } = await import('./queueStorage');
    const kept = decodeQueue(JSON.parse(localStorage.getItem(`${P}queue`)!));
    expect(kept?.queue).toEqual(queue);
    expect(kept?.ordered).toEqual(ordered);
    expect(JSON.parse(localStorage.getItem(`${P}activeKey`)!)).toBe(queue[10].key);
    expect(JSON.parse(localStorage.getItem(`${P}settings`)!).volume).toBe(0.4);
    quota.mockRestore();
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

  it('inside the shell hands the queue over only when its entries or their order change, and writes no web storage', async () => {
    const native = nativeSide();
    const store = await startInShell(native);
    const queue = queueOf(50);
    const spy = vi.spyOn(Storage.prototype, 'setItem');
    store.setAppState({ queue, ordered: queue, activeKey: 'k0' });
    expect(native.handedOver('queue_set')).toHaveLength(1);
    expect(native.handedOver('queue_set')[0].queue).toBeDefined();
    native.calls.length = 0;
    await changeTracks(store, 1000);
    // The active entry only, a few bytes each: never the queue itself.
    expect(native.handedOver('queue_set').filter((change) => 'queue' in change)).toEqual([]);
    expect(native.handedOver('queue_set').every((change) => typeof change.activeKey === 'string')).toBe(true);
    expect(spy).not.toHaveBeenCalled();
    spy.mockRestore();
  });
});

// The native side as the shell runs it: its kept values and queue, changed by the page's
// commands and read back at the next start.
function nativeSide(values: Record<string, unknown> = {}, queue: { queue: unknown; activeKey: unknown } | null = null) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const side = {
    values: { ...values },
    queue,
    calls,
    refuse: false,
    handedOver: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
      calls.push({ cmd, args });
      if (cmd === 'queue_get') return side.queue && structuredClone(side.queue);
      if (cmd === 'kept_get') return structuredClone(side.values);
      if (side.refuse) throw new Error('invalid args `value` for command `kept_set`: larger than 32 MiB');
      if (cmd === 'kept_set') {
        if (args.value === null) delete side.values[args.key as string];
        else side.values[args.key as string] = structuredClone(args.value);
      }
      if (cmd === 'queue_set')
        side.queue = { queue: 'queue' in args ? args.queue : side.queue?.queue, activeKey: args.activeKey };
      return null;
    },
  };
  return side;
}

// Starts the page's store as the program does: both keepers started first, the store once both
// have read what the native side kept.
async function startInShell(native: ReturnType<typeof nativeSide>) {
  vi.resetModules();
  const [queueKeeper, valueKeeper] = await Promise.all([import('../frame/keptQueue'), import('../frame/keptValues')]);
  const invoke = native.invoke.bind(native);
  void queueKeeper.startQueueKeeper(invoke);
  void valueKeeper.startValueKeeper(invoke);
  await Promise.all([queueKeeper.queueKeeperReady(), valueKeeper.valueKeeperReady()]);
  const store = await import('./index');
  await settle();
  return store;
}

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

const track = (id: string) => ({ id, artist: `Исполнитель ${id}`, title: `Песня ${id}` });
const entriesOf = (...ids: string[]) => ids.map((id) => ({ key: `k-${id}`, track: track(id), source: 'server' }));
const keys = (entries: Array<{ key: string }>) => entries.map((entry) => entry.key);
const event = (id: string) => ({
  id,
  trackId: 't',
  type: 'progress',
  occurredAt: `2026-12-0${id.length}T00:00:00.000Z`,
});

// What an older version writes as the listener changes things: every value under its key in
// web storage, the queue in its compact form.
async function olderVersionWrites(
  values: Record<string, unknown>,
  queue?: { entries: ReturnType<typeof entriesOf>; active: string },
) {
  const { compactJson, encodeQueue } = await import('./queueStorage');
  for (const [key, value] of Object.entries(values)) localStorage.setItem(P + key, compactJson(value));
  if (queue) {
    localStorage.setItem(`${P}queue`, compactJson(encodeQueue(queue.entries, queue.entries)));
    localStorage.removeItem(`${P}ordered`);
    localStorage.setItem(`${P}activeKey`, compactJson(queue.active));
  }
}

// What an older version reads: the value under its key in web storage.
const olderVersionReads = (key: string): unknown => JSON.parse(localStorage.getItem(P + key) ?? 'null');

describe('inside the shell', () => {
  it("takes over an older version's values and queue at the update, and leaves its copies for it", async () => {
    const queue = entriesOf('a', 'b', 'c');
    await olderVersionWrites(
      {
        settings: { volume: 0.3, eqEnabled: true },
        savedQueues: [{ id: 'q1', name: 'Очередь', tracks: [track('a')], createdAt: '2026-12-01' }],
        'search-history.u1': ['джаз'],
        'listening.u1': [event('e1')],
      },
      { entries: queue, active: 'k-b' },
    );
    const before = { ...localStorage };
    const native = nativeSide();
    const state = (await startInShell(native)).appStore.getState();
    expect(keys(state.queue)).toEqual(keys(queue));
    expect(state.activeKey).toBe('k-b');
    expect(state.settings.volume).toBe(0.3);
    expect(state.savedQueues[0].name).toBe('Очередь');
    expect(native.queue?.activeKey).toBe('k-b');
    expect(native.values).toMatchObject({
      settings: { volume: 0.3, eqEnabled: true },
      'search-history.u1': ['джаз'],
      'listening.u1': [event('e1')],
    });
    // The older version still finds every value as it left them.
    for (const [key, value] of Object.entries(before)) expect(localStorage.getItem(key)).toBe(value);

    // Nothing is taken over twice: the next start reads the native side alone.
    native.calls.length = 0;
    const next = (await startInShell(native)).appStore.getState();
    expect(native.handedOver('kept_set')).toEqual([]);
    expect(native.handedOver('queue_set')).toEqual([]);
    expect(keys(next.queue)).toEqual(keys(queue));
  });

  it('the later change wins, whichever version made it', async () => {
    const native = nativeSide();
    await olderVersionWrites(
      { settings: { volume: 0.3 }, 'search-history.u1': ['джаз'] },
      { entries: entriesOf('a', 'b'), active: 'k-a' },
    );
    let store = await startInShell(native);

    // Changed here, then the program quits: the older version's copies follow.
    store.updateSettings({ volume: 0.8 });
    store.writeStored('search-history.u1', ['рок', 'джаз']);
    store.setAppState({ queue: entriesOf('a', 'b', 'c'), ordered: entriesOf('a', 'b', 'c'), activeKey: 'k-c' });
    store.mirrorStoredValues();
    expect(olderVersionReads('settings')).toMatchObject({ volume: 0.8 });
    expect(olderVersionReads('search-history.u1')).toEqual(['рок', 'джаз']);
    expect(keys(olderVersionReads('queue') as Array<{ key: string }>)).toEqual(['k-a', 'k-b', 'k-c']);
    expect(olderVersionReads('activeKey')).toBe('k-c');

    // Going back: the older version changes some values; updating again keeps those changes.
    await olderVersionWrites(
      { settings: { ...(olderVersionReads('settings') as object), volume: 0.2 } },
      { entries: entriesOf('d'), active: 'k-d' },
    );
    store = await startInShell(native);
    let state = store.appStore.getState();
    expect(state.settings.volume).toBe(0.2);
    expect(keys(state.queue)).toEqual(['k-d']);
    expect(state.activeKey).toBe('k-d');
    // What the older version left as it was stays as this version changed it.
    expect(store.readStored('search-history.u1', [])).toEqual(['рок', 'джаз']);

    // Changed here and ended before it could quit: the copies are older than the native side's.
    store.updateSettings({ volume: 0.5 });
    state = (await startInShell(native)).appStore.getState();
    expect(state.settings.volume).toBe(0.5);
    expect(keys(state.queue)).toEqual(['k-d']);
  });

  it('a copy an older version wrote after a version that kept no record of its copies is the later one', async () => {
    // That version took the copies over and removed them: any copy found was written since.
    const native = nativeSide({ settings: { volume: 0.9 }, recent: [track('x')] }, null);
    await olderVersionWrites({ settings: { volume: 0.1 } });
    const state = (await startInShell(native)).appStore.getState();
    expect(state.settings.volume).toBe(0.1);
    expect(state.recent).toEqual([track('x')]);
    expect(native.values.settings).toEqual({ volume: 0.1 });
  });

  it('unsent listening events of both copies are kept, each once', async () => {
    const native = nativeSide({ 'listening.u1': [event('e1'), event('e22')] });
    await olderVersionWrites({ 'listening.u1': [event('e22'), event('e333')] });
    await startInShell(native);
    expect(native.values['listening.u1']).toEqual([event('e1'), event('e22'), event('e333')]);
  });

  it('reads what the native side kept and hands every change over, writing no web storage', async () => {
    const native = nativeSide({ settings: { volume: 0.3 }, navWidth: 240, recent: [track('t1')] });
    const store = await startInShell(native);
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    expect(store.appStore.getState().settings.volume).toBe(0.3);
    expect(store.appStore.getState().recent).toEqual([track('t1')]);
    expect(store.readStored('navWidth', 208)).toBe(240);
    // A read gives a copy: changing it changes nothing kept.
    store.readStored<{ volume: number }>('settings', { volume: 0 }).volume = 1;
    expect(store.readStored<{ volume: number }>('settings', { volume: 0 }).volume).toBe(0.3);

    native.calls.length = 0;
    expect(store.writeStored('navWidth', 300)).toBe(true);
    store.updateSettings({ volume: 0.5 });
    store.writeStored('search-history.u1', null);
    expect(native.handedOver('kept_set')).toEqual([
      { key: 'navWidth', value: 300 },
      { key: 'settings', value: { ...store.defaultSettings, volume: 0.5 } },
      { key: 'search-history.u1', value: null },
    ]);
    expect(store.readStored('navWidth', 208)).toBe(300);
    expect(store.readStored('search-history.u1', [])).toEqual([]);
    expect(setItem).not.toHaveBeenCalled();
    setItem.mockRestore();
  });

  it('a copy the native side did not take is taken at the next start, a quit between or not', async () => {
    const native = nativeSide();
    native.refuse = true;
    await olderVersionWrites({ settings: { volume: 0.2 } });
    const store = await startInShell(native);
    expect(store.appStore.getState().settings.volume).toBe(0.2);
    store.mirrorStoredValues();
    native.refuse = false;
    native.calls.length = 0;
    await startInShell(native);
    expect(native.handedOver('kept_set')).toContainEqual({ key: 'settings', value: { volume: 0.2 } });
  });

  it('a change the native side refuses is told to the listener', async () => {
    const native = nativeSide();
    const store = await startInShell(native);
    native.refuse = true;
    store.setAppState({ savedQueues: [{ id: 'q', name: 'Очередь', tracks: [], createdAt: '2026-01-01' }] });
    expect(store.appStore.getState().notice).toBeNull();
    await settle();
    expect(store.appStore.getState().notice).toBe(store.CHANGE_NOT_SAVED);
    // What the listener sees stays.
    expect(store.appStore.getState().savedQueues).toHaveLength(1);
  });
});
