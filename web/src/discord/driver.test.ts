import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import type { Session } from '../api/types';
import { initialState, type AppState } from '../store';
import { createDiscordDriver } from './driver';
import { PAUSE_HIDE_MS } from './update';

const START = 1_700_000_000_000;
const session = { token: 't', user: { id: 'u1' } } as unknown as Session;
const track = (id: string) => ({
  id,
  title: `Song ${id}`,
  artist: 'Band',
  sourceProvider: 'spotify',
  durationMs: 180_000,
});

function harness() {
  const store = createStore<AppState>()(() => ({
    ...initialState(),
    session,
    queue: [
      { key: 'k1', track: track('1') },
      { key: 'k2', track: track('2') },
    ],
    activeKey: 'k1',
    settings: { ...initialState().settings, discordEnabled: true },
  }));
  const sent: { enabled: boolean; presence: Record<string, unknown> | null }[] = [];
  const driver = createDiscordDriver({
    store,
    invoke: async (command, args) => {
      expect(command).toBe('discord_set');
      sent.push(args as (typeof sent)[number]);
      return null;
    },
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  const stop = driver.start();
  const set = (change: Partial<AppState>) => store.setState(change);
  return { store, sent, set, stop };
}

/** Plays on for the given seconds, the position following the clock each 250 ms. */
function playFor(h: ReturnType<typeof harness>, seconds: number) {
  for (let i = 0; i < seconds * 4; i++) {
    vi.advanceTimersByTime(250);
    h.set({ position: h.store.getState().position + 0.25 });
  }
}

describe('Discord driver', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
  });
  afterEach(() => vi.useRealTimers());

  it('starting playback sends one update 600 ms after the last change, stamped from the position', () => {
    const h = harness();
    vi.advanceTimersByTime(600);
    expect(h.sent).toHaveLength(1);
    expect(h.sent[0].presence?.smallText).toBe('На паузе');
    h.set({ buffering: true, playing: true, position: 12 });
    vi.advanceTimersByTime(400);
    h.set({ buffering: false, duration: 180 });
    vi.advanceTimersByTime(599);
    expect(h.sent).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(h.sent).toHaveLength(2);
    expect(h.sent[1].presence).toMatchObject({ startMs: Date.now() - 12_000, endMs: Date.now() - 12_000 + 180_000 });
  });

  it('a seek sends a new presence; playing on does not', () => {
    const h = harness();
    h.set({ playing: true, duration: 180 });
    vi.advanceTimersByTime(600);
    expect(h.sent).toHaveLength(1);
    playFor(h, 10);
    expect(h.sent).toHaveLength(1);
    h.set({ position: h.store.getState().position + 30 });
    vi.advanceTimersByTime(600);
    expect(h.sent).toHaveLength(2);
    expect(h.sent[1].presence?.startMs).toBe(Date.now() - Math.round(h.store.getState().position * 1000));
  });

  it('buffering during a track change sends nothing until it ends', () => {
    const h = harness();
    h.set({ playing: true, duration: 180 });
    vi.advanceTimersByTime(600);
    h.set({ activeKey: 'k2', buffering: true, position: 0 });
    vi.advanceTimersByTime(5000);
    expect(h.sent).toHaveLength(1);
    h.set({ buffering: false });
    vi.advanceTimersByTime(600);
    expect(h.sent.map((u) => u.presence?.title)).toEqual(['Song 1', 'Song 2']);
  });

  it('a delayed pause clears the presence five minutes after it began with no further change', () => {
    const h = harness();
    h.set({ playing: true, duration: 180 });
    vi.advanceTimersByTime(600);
    h.set({ playing: false });
    vi.advanceTimersByTime(600);
    expect(h.sent[1].presence?.smallText).toBe('На паузе');
    // The pause counts from the first paused update.
    vi.advanceTimersByTime(PAUSE_HIDE_MS - 1);
    expect(h.sent).toHaveLength(2);
    vi.advanceTimersByTime(1 + 50 + 600);
    expect(h.sent[2]).toEqual({ enabled: true, presence: null });
  });

  it('resuming within the delay shows the track again', () => {
    const h = harness();
    h.set({ playing: false });
    vi.advanceTimersByTime(60_000);
    h.set({ playing: true });
    vi.advanceTimersByTime(PAUSE_HIDE_MS);
    expect(h.sent.at(-1)?.presence?.smallImage).toBe('spotify');
  });

  it.each([
    ['hide', null],
    ['show', 'На паузе'],
  ] as const)('pausing with "%s"', (mode, want) => {
    const h = harness();
    h.set({ playing: true, settings: { ...h.store.getState().settings, discordPause: mode } });
    vi.advanceTimersByTime(600);
    h.set({ playing: false });
    vi.advanceTimersByTime(PAUSE_HIDE_MS * 2);
    expect(h.sent).toHaveLength(2);
    expect(h.sent[1].presence?.smallText ?? null).toBe(want);
  });

  it('signing out and switching the setting off', () => {
    const h = harness();
    vi.advanceTimersByTime(600);
    h.set({ session: null });
    vi.advanceTimersByTime(600);
    h.set({ settings: { ...h.store.getState().settings, discordEnabled: false } });
    vi.advanceTimersByTime(600);
    expect(h.sent.slice(1)).toEqual([
      { enabled: true, presence: null },
      { enabled: false, presence: null },
    ]);
  });
});
