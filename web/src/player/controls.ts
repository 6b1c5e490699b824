// The queue operations lists and menus call, and the wiring of the engine to the
// store, the system's media controls and the sleep timer.
import type { Track } from '../api/types';
import { appStore, setAppState, showNotice, type AppState } from '../store';
import { engine } from './engine';
import {
  publishMetadata,
  registerMediaSessionActions,
  sendNativeMedia,
  setMediaPlaybackState,
  type MediaAction,
} from './media';
import { soundSender } from './output';
import { makeQueueEntries, moveItem, shuffledOrder, type PlayerEntry, type QueueSource } from './queue';

export const PLAY_NEXT_NOTICE = 'Будет играть следующим';
export const ENQUEUED_NOTICE = 'Добавлено в очередь';

export function playTracks(tracks: Track[], startIndex = 0, source: QueueSource = 'server'): void {
  if (!tracks.length) return;
  const entries = makeQueueEntries(tracks, source);
  const start = entries[startIndex];
  if (!start) return;
  const shuffle = appStore.getState().settings.shuffle;
  setAppState({ queue: shuffle ? shuffledOrder(entries, start.key) : entries, ordered: entries });
  engine.clearRetryUsed();
  void engine.playKey(start.key);
}

export function playShuffled(tracks: Track[], source: QueueSource = 'server'): void {
  if (!tracks.length) return;
  setAppState((s) => ({ settings: { ...s.settings, shuffle: true } }));
  playTracks(tracks, Math.floor(Math.random() * tracks.length), source);
}

export function enqueue(track: Track, playNext = false, source: QueueSource = 'server'): void {
  const [entry] = makeQueueEntries([track], source);
  setAppState((s) => {
    const queue = s.queue.slice();
    if (playNext) {
      const active = queue.findIndex((e) => e.key === s.activeKey);
      queue.splice(active + 1, 0, entry);
    } else {
      queue.push(entry);
    }
    return { queue, ordered: [...s.ordered, entry] };
  });
  showNotice(playNext ? PLAY_NEXT_NOTICE : ENQUEUED_NOTICE);
}

export function shuffle(): void {
  setAppState((s) => {
    const on = !s.settings.shuffle;
    const settings = { ...s.settings, shuffle: on };
    if (on) return { ordered: s.queue.slice(), queue: shuffledOrder(s.queue, s.activeKey), settings };
    const kept = new Set(s.queue.map((e) => e.key));
    return { queue: s.ordered.filter((e) => kept.has(e.key)), settings };
  });
}

export function moveQueue(from: number, to: number): void {
  setAppState((s) => {
    const queue = moveItem(s.queue, from, to);
    if (queue === s.queue) return {};
    return s.settings.shuffle ? { queue } : { queue, ordered: queue };
  });
}

export function removeQueue(key: string): void {
  const s = appStore.getState();
  const index = s.queue.findIndex((e) => e.key === key);
  if (index < 0) return;
  const queue = s.queue.filter((e) => e.key !== key);
  setAppState({ queue, ordered: s.ordered.filter((e) => e.key !== key) });
  if (key !== s.activeKey) return;
  if (!queue.length) {
    clearQueue();
    return;
  }
  void engine.playKey(queue[Math.min(index, queue.length - 1)].key);
}

export function clearQueue(): void {
  engine.resetAllDecks();
  engine.clearFailedTracks();
  setAppState({
    queue: [],
    ordered: [],
    activeKey: null,
    position: 0,
    duration: 0,
    buffering: false,
    playing: false,
    error: null,
  });
}

export const MINUTE_MS = 60_000;

export function sleep(minutes: number | null): void {
  const deadline = minutes === null ? null : Date.now() + minutes * MINUTE_MS;
  window.desktop?.sleep(deadline).catch(() => undefined);
  setAppState({ sleepDeadline: deadline, sleepAtEnd: false });
}

export function mediaAction(word: unknown): void {
  const action = word as MediaAction;
  if (action === 'toggle') engine.toggle();
  else if (action === 'next') engine.next();
  else if (action === 'pause') engine.pause();
  else if (action === 'prev') engine.previous();
  else if (action === 'play') {
    if (!appStore.getState().playing) engine.toggle();
  }
}

// In the desktop shell the program's audio sink does the equaliser and the normaliser.
const sendSound = soundSender(async (settings) => {
  if (typeof window !== 'undefined') await window.desktop?.sound(settings);
});

/** The store's changes that concern playback, in the order they must be handled. */
export function onStoreChange(state: AppState, prev: AppState): void {
  const prevUser = prev.session?.user.id ?? null;
  if (prevUser !== null && (state.session?.user.id ?? null) !== prevUser) {
    engine.resetAllDecks();
    setAppState({ playing: false, buffering: false });
    // The system's controls must not keep showing the previous listener's track.
    sendNativeMedia('media_clear');
    return;
  }
  if (state.settings !== prev.settings) {
    engine.applyOutputSettings(state.settings);
    sendSound(state.settings);
    if (state.settings.crossfade !== prev.settings.crossfade || state.settings.repeat !== prev.settings.repeat) {
      engine.endCrossfade();
      engine.clearCrossfadeFlags();
    }
  }
  if (state.sleepAtEnd && !prev.sleepAtEnd) engine.endCrossfade();
  if (
    state.queue !== prev.queue ||
    state.activeKey !== prev.activeKey ||
    state.settings.repeat !== prev.settings.repeat
  ) {
    engine.schedulePreload();
  }
  if (state.playing !== prev.playing) {
    sendNativeMedia('media_playing', { playing: state.playing });
    setMediaPlaybackState(state.playing);
  }
  if (state.activeKey === null && prev.activeKey !== null) sendNativeMedia('media_clear');
  // The controls name the entry the player is on from the moment it is chosen, so one that
  // fails to start is shown (paused) instead of the one before it.
  if (state.activeKey !== null && state.activeKey !== prev.activeKey) {
    const entry = state.queue.find((e) => e.key === state.activeKey);
    if (entry) publishMetadata(entry.track);
  }
}

function secondTick(): void {
  engine.sampleListening();
  engine.watchClock();
  const { sleepDeadline } = appStore.getState();
  if (sleepDeadline !== null && Date.now() >= sleepDeadline) {
    engine.pause();
    setAppState({ sleepDeadline: null, buffering: false });
  }
}

let started = false;

/** Creates the decks and the page-long wiring; safe to call more than once. */
export function startWiring(): void {
  if (started || typeof window === 'undefined') return;
  started = true;
  engine.createDecks();
  sendSound(appStore.getState().settings);
  appStore.subscribe(onStoreChange);
  registerMediaSessionActions({
    play: () => {
      if (!appStore.getState().playing) engine.toggle();
    },
    pause: () => engine.pause(),
    previoustrack: () => engine.previous(),
    nexttrack: () => engine.next(),
    seekto: (details) => engine.seek(details.seekTime ?? 0),
  });
  window.desktop?.on('media', mediaAction);
  window.desktop?.on('sleep', (payload) => {
    setAppState({ sleepDeadline: typeof payload === 'number' && Number.isFinite(payload) ? payload : null });
  });
  engine.startCrossfadeTicks();
  setInterval(secondTick, 1000);
}

export type { PlayerEntry };
