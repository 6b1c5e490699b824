// Feeds the native Discord presence from the store: a quiet period after each
// related change, a new presence on a seek, and the chosen pause behaviour.
import type { AppState } from '../store';
import {
  buildDiscordUpdate,
  DISCORD_DEBOUNCE_MS,
  sameDiscordUpdate,
  SEEK_TOLERANCE_S,
  type DiscordInput,
  type DiscordUpdate,
} from './update';

export interface DiscordStore {
  getState(): AppState;
  subscribe(listener: (state: AppState, previous: AppState) => void): () => void;
}

export interface DiscordDeps {
  store: DiscordStore;
  /** Quiet: answers nothing on any failure. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const SETTING_KEYS = [
  'discordEnabled',
  'discordName',
  'discordCover',
  'discordProgress',
  'discordProvider',
  'discordPause',
  'discordHideLocal',
] as const;

export function discordInput(state: AppState): DiscordInput {
  const entry = state.activeKey ? (state.queue.find((e) => e.key === state.activeKey) ?? null) : null;
  return {
    settings: state.settings,
    session: state.session,
    entry,
    playing: state.playing,
    buffering: state.buffering,
    position: state.position,
    duration: state.duration,
  };
}

function relatedChange(a: AppState, b: AppState): boolean {
  return (
    a.activeKey !== b.activeKey ||
    a.playing !== b.playing ||
    a.buffering !== b.buffering ||
    a.session?.user?.id !== b.session?.user?.id ||
    a.queue !== b.queue ||
    a.duration !== b.duration ||
    SETTING_KEYS.some((k) => a.settings[k] !== b.settings[k])
  );
}

export interface DiscordDriver {
  /** Subscribes to the store and schedules a first update; answers the unsubscribe. */
  start(): () => void;
  /** Builds and sends now when the update differs from the last one sent. */
  send(): void;
  schedule(): void;
}

export function createDiscordDriver(deps: DiscordDeps): DiscordDriver {
  let last: DiscordUpdate | null = null;
  let debounce: unknown = null;
  let pauseTimer: unknown = null;
  let pauseSince: number | null = null;
  let sample: { key: string | null; position: number; at: number } | null = null;

  const clear = (handle: unknown) => {
    if (handle !== null) deps.clearTimeout(handle);
  };

  function send() {
    const built = buildDiscordUpdate(discordInput(deps.store.getState()), pauseSince, deps.now());
    pauseSince = built.pauseSince;
    clear(pauseTimer);
    pauseTimer = null;
    if (built.wakeAt !== null) {
      pauseTimer = deps.setTimeout(
        () => {
          pauseTimer = null;
          schedule();
        },
        Math.max(0, built.wakeAt - deps.now()),
      );
    }
    const update = built.update;
    if (!update || sameDiscordUpdate(last, update)) return;
    last = update;
    void deps.invoke('discord_set', { enabled: update.enabled, presence: update.presence });
  }

  function schedule() {
    clear(debounce);
    debounce = deps.setTimeout(() => {
      debounce = null;
      send();
    }, DISCORD_DEBOUNCE_MS);
  }

  function watch(state: AppState, previous: AppState) {
    if (relatedChange(state, previous)) {
      if (state.settings.discordPause !== 'delay') pauseSince = null;
      schedule();
    }
    if (!state.playing) {
      sample = null;
      return;
    }
    if (state.buffering || !state.settings.discordEnabled || state.position === previous.position) return;
    const now = deps.now();
    if (sample && sample.key === state.activeKey) {
      const moved = state.position - sample.position;
      const elapsed = (now - sample.at) / 1000;
      if (Math.abs(moved - elapsed) > SEEK_TOLERANCE_S) schedule();
    }
    sample = { key: state.activeKey, position: state.position, at: now };
  }

  return {
    start() {
      const stop = deps.store.subscribe(watch);
      schedule();
      return stop;
    },
    send,
    schedule,
  };
}
