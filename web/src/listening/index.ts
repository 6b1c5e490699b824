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

/**
 * Flushes every 30 s while the document is visible and whenever the browser is back
 * online; ends every playback when the page goes away.
 */
export function startListeningTriggers(
  win: Pick<Window, 'addEventListener' | 'setInterval'> & { document: Pick<Document, 'visibilityState'> },
  flush: () => Promise<void> = flushListeningQueue,
  finish: () => Promise<void> = finishListening,
): void {
  win.setInterval(() => {
    if (win.document.visibilityState === 'visible') void flush();
  }, FLUSH_EVERY_MS);
  win.addEventListener('online', () => void flush());
  win.addEventListener('pagehide', () => void finish());
}

if (typeof window !== 'undefined') startListeningTriggers(window);

// The service API client travels in this chunk with the telemetry.
export * from '../api';
