// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDeckListening, finishListening, startListeningTriggers } from './index';
import { queueKey, setQueueDeps } from './queue';
import type { ListeningEvent } from './tracker';

const TRACK = '0f8fad5b-d9cb-469f-a165-70867728950e';

describe('flush triggers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('flushes every 30 s only while visible, and when the browser is back online', () => {
    const flush = vi.fn(async () => undefined);
    const finish = vi.fn(async () => undefined);
    const target = new EventTarget();
    const win = {
      addEventListener: target.addEventListener.bind(target),
      setInterval: ((fn: () => void, ms: number) => setInterval(fn, ms)) as unknown as Window['setInterval'],
      document: { visibilityState: 'visible' as DocumentVisibilityState },
    };
    startListeningTriggers(win, flush, finish);
    vi.advanceTimersByTime(29_999);
    expect(flush).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(flush).toHaveBeenCalledTimes(1);
    win.document.visibilityState = 'hidden';
    vi.advanceTimersByTime(60_000);
    expect(flush).toHaveBeenCalledTimes(1);
    target.dispatchEvent(new Event('online'));
    expect(flush).toHaveBeenCalledTimes(2);
    target.dispatchEvent(new Event('pagehide'));
    expect(finish).toHaveBeenCalledTimes(1);
  });
});

describe('finishListening', () => {
  it('ends every deck playback as a skip and waits until the events are stored and sent', async () => {
    const stored = new Map<string, ListeningEvent[]>();
    const sent: string[][] = [];
    setQueueDeps({
      read: (key) => [...(stored.get(key) ?? [])],
      write: (key, events) => stored.set(key, [...events]),
      currentUserId: () => 'user-1',
      submit: async (events) => {
        await new Promise((r) => setTimeout(r, 5));
        sent.push(events.map((e) => e.type));
      },
    });
    let now = 0;
    const clock = { now: () => now, date: () => new Date(0), uuid: () => `id-${now}-${Math.random()}` };
    const deck = createDeckListening(() => ({ positionMs: 3000, durationMs: 200_000 }), clock);
    deck.select({ ownerId: 'user-1', key: 'k', trackId: TRACK, source: 'player', positionMs: 0, durationMs: 200_000 });
    deck.start({ positionMs: 0, durationMs: 200_000 });
    now = 3000;
    await finishListening();
    expect(sent.flat()).toEqual(['play_start', 'progress', 'skip']);
    expect(stored.get(queueKey('user-1'))).toEqual([]);
    expect(deck.playbackId).toBeNull();
  });
});
