import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StatisticsRange } from './format';
import { createSummaryPoller, POLL_MS, type SummaryState } from './poller';

function harness() {
  const calls: {
    range: StatisticsRange;
    signal: AbortSignal;
    resolve: (v: unknown) => void;
    reject: (e: unknown) => void;
  }[] = [];
  let state: SummaryState = { summary: null, error: null };
  let visible = true;
  const poller = createSummaryPoller({
    load: (range, signal) =>
      new Promise((resolve, reject) => {
        calls.push({ range, signal, resolve, reject });
      }),
    onState: (patch) => {
      state = { ...state, ...patch };
    },
    visible: () => visible,
    errorText: (e) => (e as Error).message,
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  });
  return {
    poller,
    calls,
    state: () => state,
    hide: (v: boolean) => {
      visible = !v;
    },
  };
}

describe('summary polling', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('loads at once, then every 6 s, never twice at once', async () => {
    const h = harness();
    h.poller.start('week');
    expect(h.calls).toHaveLength(1);
    vi.advanceTimersByTime(POLL_MS * 2);
    expect(h.calls).toHaveLength(1);
    h.calls[0].resolve({ totalListenedMs: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state().summary).toEqual({ totalListenedMs: 1 });
    vi.advanceTimersByTime(POLL_MS);
    expect(h.calls).toHaveLength(2);
  });

  it('a range change cancels the running load and starts its own; the late answer is dropped', async () => {
    const h = harness();
    h.poller.start('week');
    h.poller.start('day');
    expect(h.calls.map((c) => c.range)).toEqual(['week', 'day']);
    expect(h.calls[0].signal.aborted).toBe(true);
    h.calls[1].resolve('day summary');
    h.calls[0].resolve('week summary');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state().summary).toBe('day summary');
  });

  it('a failure shows its text and polling goes on while visible, not while hidden', async () => {
    const h = harness();
    h.poller.start('year');
    h.calls[0].reject(new Error('Сервер недоступен'));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state().error).toBe('Сервер недоступен');
    h.hide(true);
    vi.advanceTimersByTime(POLL_MS * 3);
    expect(h.calls).toHaveLength(1);
    h.hide(false);
    vi.advanceTimersByTime(POLL_MS);
    expect(h.calls).toHaveLength(2);
    h.calls[1].resolve('ok');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state()).toEqual({ summary: 'ok', error: null });
    h.poller.stop();
    vi.advanceTimersByTime(POLL_MS * 3);
    expect(h.calls).toHaveLength(2);
  });
});
