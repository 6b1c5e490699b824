import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Session, Track } from '../api/types';
import { appStore, initialState, setAppState } from '../store';
import {
  clearQueue,
  enqueue,
  ENQUEUED_NOTICE,
  moveQueue,
  onStoreChange,
  PLAY_NEXT_NOTICE,
  playTracks,
  removeQueue,
  shuffle,
  sleep,
} from './controls';
import { publishMetadata, setMediaPosition } from './media';
import { makeQueueEntries } from './queue';

const tracks: Track[] = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => ({ id, artist: 'X', title: id.toUpperCase() }));
const ids = (list: Array<{ track: Track }>) => list.map((e) => e.track.id).join('');
const user = (id: string) => ({ token: 't', user: { id, username: 'u', displayName: 'U' } }) as unknown as Session;

let calls: Array<{ cmd: string; args: unknown }>;
let unsubscribe: () => void;
const g = globalThis as Record<string, unknown>;

beforeEach(() => {
  appStore.setState(initialState(), true);
  calls = [];
  g.window = {
    __ZVK__: {
      invoke: async (cmd: string, args: unknown) => {
        calls.push({ cmd, args: args ?? null });
        return null;
      },
    },
  };
  unsubscribe = appStore.subscribe(onStoreChange);
});
afterEach(() => {
  unsubscribe();
  delete g.window;
});

describe('queue operations', () => {
  it('keeps the given order in `ordered` while shuffled and returns to it', () => {
    playTracks(tracks, 2);
    setAppState({ activeKey: appStore.getState().queue[2].key });
    shuffle();
    let s = appStore.getState();
    expect(s.settings.shuffle).toBe(true);
    expect(s.queue[0].track.id).toBe('c');
    expect(ids(s.queue).split('').sort().join('')).toBe('abcdef');
    expect(ids(s.ordered)).toBe('abcdef');
    removeQueue(s.queue.find((e) => e.track.id === 'e')!.key);
    shuffle();
    s = appStore.getState();
    expect(s.settings.shuffle).toBe(false);
    expect(ids(s.queue)).toBe('abcdf');
  });

  it('starts a shuffled play with the chosen track and the given order kept', () => {
    setAppState((s) => ({ settings: { ...s.settings, shuffle: true } }));
    playTracks(tracks, 4);
    const s = appStore.getState();
    expect(s.queue[0].track.id).toBe('e');
    expect(ids(s.ordered)).toBe('abcdef');
    expect(s.queue[0]).toBe(s.ordered[4]);
  });

  it('ignores an empty list and a start index outside it', () => {
    playTracks([]);
    playTracks(tracks, 9);
    expect(appStore.getState().queue).toEqual([]);
  });

  it('puts a play-next track after the active entry, or first when nothing is active', () => {
    playTracks(tracks.slice(0, 3));
    enqueue({ id: 'n', artist: 'X', title: 'N' }, true);
    expect(ids(appStore.getState().queue)).toBe('nabc');
    expect(appStore.getState().notice).toBe(PLAY_NEXT_NOTICE);
    setAppState({ activeKey: appStore.getState().queue[2].key });
    enqueue({ id: 'm', artist: 'X', title: 'M' }, true);
    enqueue({ id: 'z', artist: 'X', title: 'Z' });
    expect(ids(appStore.getState().queue)).toBe('nabmcz');
    expect(ids(appStore.getState().ordered)).toBe('abcnmz');
    expect(appStore.getState().notice).toBe(ENQUEUED_NOTICE);
  });

  it('moves entries; `ordered` follows only while shuffle is off', () => {
    playTracks(tracks.slice(0, 4));
    moveQueue(0, 3);
    expect(ids(appStore.getState().queue)).toBe('bcda');
    expect(ids(appStore.getState().ordered)).toBe('bcda');
    shuffle();
    const before = ids(appStore.getState().ordered);
    moveQueue(1, 2);
    expect(ids(appStore.getState().ordered)).toBe(before);
    const queue = appStore.getState().queue;
    moveQueue(7, 0);
    expect(appStore.getState().queue).toBe(queue);
  });

  it('clears the queue and tells the system controls when the only entry is removed', () => {
    playTracks(tracks.slice(0, 1));
    setAppState({ activeKey: appStore.getState().queue[0].key, position: 5, duration: 100 });
    calls.length = 0;
    removeQueue('nope');
    expect(appStore.getState().queue).toHaveLength(1);
    removeQueue(appStore.getState().queue[0].key);
    const s = appStore.getState();
    expect([s.queue, s.ordered, s.activeKey, s.position, s.duration]).toEqual([[], [], null, 0, 0]);
    expect(calls.map((c) => c.cmd)).toEqual(['media_clear']);
  });

  it('sets a sleep deadline and drops the end-of-track stop', () => {
    setAppState({ sleepAtEnd: true });
    const before = Date.now();
    sleep(15);
    const s = appStore.getState();
    expect(s.sleepDeadline! - before).toBeGreaterThanOrEqual(15 * 60_000);
    expect(s.sleepDeadline! - before).toBeLessThan(15 * 60_000 + 5000);
    expect(s.sleepAtEnd).toBe(false);
    sleep(null);
    expect(appStore.getState().sleepDeadline).toBeNull();
  });
});

describe('system media controls', () => {
  it('follow the playing flag and the end of the queue', () => {
    setAppState({ activeKey: 'k' });
    setAppState({ playing: true });
    setAppState({ playing: false });
    clearQueue();
    expect(calls).toEqual([
      { cmd: 'media_playing', args: { playing: true } },
      { cmd: 'media_playing', args: { playing: false } },
      { cmd: 'media_clear', args: null },
    ]);
  });

  it('are cleared and stopped when the listener signs out or another signs in', () => {
    setAppState({ session: user('u1'), activeKey: 'k', playing: true });
    calls.length = 0;
    setAppState({ session: user('u2') });
    expect(appStore.getState().playing).toBe(false);
    expect(calls.map((c) => c.cmd).sort()).toEqual(['media_clear', 'media_playing']);
    calls.length = 0;
    setAppState({ session: null });
    expect(calls.map((c) => c.cmd)).toEqual(['media_clear']);
  });

  it('name the entry the player moves to before it plays, so one that fails is shown paused', () => {
    setAppState({ queue: makeQueueEntries(tracks.slice(0, 2), 'server') });
    const [first, second] = appStore.getState().queue;
    setAppState({ activeKey: first.key, playing: true });
    calls.length = 0;
    setAppState({ activeKey: second.key, playing: false, error: 'не воспроизводится' });
    expect(calls).toEqual([
      { cmd: 'media_playing', args: { playing: false } },
      { cmd: 'media_update', args: { title: 'B', artist: 'X', artwork: null, playing: false } },
    ]);
  });

  it('hear of the position at a jump, a pause, a new track and now and then, not at every tick', () => {
    vi.useFakeTimers();
    try {
      const positions = () =>
        calls.filter((c) => c.cmd === 'media_position').map((c) => (c.args as { position: number }).position);
      setAppState({ playing: true });
      for (let t = 0; t <= 30; t += 0.25) {
        setMediaPosition(200, t);
        vi.advanceTimersByTime(250);
      }
      expect(positions()).toEqual([0, 10, 20, 30]);
      setMediaPosition(200, 120);
      expect(positions().at(-1)).toBe(120);
      setAppState({ playing: false });
      setMediaPosition(200, 120.25);
      expect(positions().at(-1)).toBe(120.25);
      vi.advanceTimersByTime(3000);
      setMediaPosition(200, 120.25);
      expect(positions()).toHaveLength(6);
      publishMetadata(tracks[2]);
      setMediaPosition(200, 0);
      expect(positions().at(-1)).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('stay quiet outside the desktop shell', () => {
    delete g.window;
    setAppState({ playing: true, activeKey: 'x' });
    setAppState({ activeKey: null });
    expect(calls).toEqual([]);
  });
});
