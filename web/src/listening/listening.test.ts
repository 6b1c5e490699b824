// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDeckListening, finishListening, startListeningTriggers } from './index';
import type { Session } from '../api/types';
import { appStore, initialState, readStored, setAppState } from '../store';
import { queueKey } from './queue';
import type { ListeningEvent } from './tracker';

// The page's queue sends through the service client; the test answers in its place.
const service = vi.hoisted(() => ({ submit: async (_events: ListeningEvent[]): Promise<unknown> => undefined }));
vi.mock('../api/endpoints', async (original) => ({
  ...(await original<typeof import('../api/endpoints')>()),
  submitListeningEvents: (events: ListeningEvent[]) => service.submit(events),
}));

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
  afterEach(() => appStore.setState(initialState(), true));

  it('ends every deck playback as a skip and waits until the events are stored and sent', async () => {
    const sent: string[][] = [];
    service.submit = async (events) => {
      await new Promise((r) => setTimeout(r, 5));
      sent.push(events.map((e) => e.type));
    };
    setAppState({ session: { token: 't', user: { id: 'user-1' } } as Session });
    let now = 0;
    const clock = { now: () => now, date: () => new Date(0), uuid: () => `id-${now}-${Math.random()}` };
    const deck = createDeckListening(() => ({ positionMs: 3000, durationMs: 200_000 }), clock);
    deck.select({ ownerId: 'user-1', key: 'k', trackId: TRACK, source: 'player', positionMs: 0, durationMs: 200_000 });
    deck.start({ positionMs: 0, durationMs: 200_000 });
    now = 3000;
    await finishListening();
    expect(sent.flat()).toEqual(['play_start', 'progress', 'skip']);
    expect(readStored(queueKey('user-1'), null)).toEqual([]);
    expect(deck.playbackId).toBeNull();
  });
});
