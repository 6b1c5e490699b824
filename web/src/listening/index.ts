import { flushListeningQueue, pendingSaves, storeListeningEvent } from './queue';
import { ListeningTracker, type ListeningClock, type Snapshot, systemClock } from './tracker';

export * from './tracker';
export { enqueueListeningEvents, flushListeningQueue, QUEUE_LIMIT, BATCH_SIZE, queueKey } from './queue';

type SnapshotFn = () => Snapshot;

const idle: SnapshotFn = () => ({ positionMs: 0, durationMs: 0 });
const decks: Array<{ tracker: ListeningTracker; snapshot: SnapshotFn }> = [];

export const listening = new ListeningTracker(storeListeningEvent);
let defaultSnapshot: SnapshotFn = idle;

export function setListeningSnapshot(snapshot: SnapshotFn): void {
  defaultSnapshot = snapshot;
}

export function createDeckListening(snapshot: SnapshotFn, clock: ListeningClock = systemClock): ListeningTracker {
  const tracker = new ListeningTracker(storeListeningEvent, clock);
  decks.push({ tracker, snapshot });
  return tracker;
}

function safeSnapshot(fn: SnapshotFn): Snapshot {
  try {
    return fn();
  } catch {
    return { positionMs: 0, durationMs: 0 };
  }
}

/** Ends every playback as a skip and waits until its events are stored and sent (or the send failed). */
export async function finishListening(): Promise<void> {
  listening.finish('skip', safeSnapshot(defaultSnapshot));
  for (const deck of decks) deck.tracker.finish('skip', safeSnapshot(deck.snapshot));
  await pendingSaves();
}

export const FLUSH_EVERY_MS = 30_000;

let started = false;

function startTriggers(): void {
  if (started || typeof window === 'undefined') return;
  started = true;
  setInterval(() => {
    if (document.visibilityState === 'visible') void flushListeningQueue();
  }, FLUSH_EVERY_MS);
  window.addEventListener('online', () => void flushListeningQueue());
  window.addEventListener('pagehide', () => void finishListening());
}

startTriggers();

// The service API client travels in this chunk with the telemetry.
export * from '../api';
