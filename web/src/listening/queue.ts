import { submitListeningEvents } from '../api/endpoints';
import { appStore, readStored, writeStored } from '../store';
import type { ListeningEvent } from './tracker';

export const QUEUE_LIMIT = 1000;
export const BATCH_SIZE = 50;

export interface QueueDeps {
  read(key: string): ListeningEvent[];
  write(key: string, events: ListeningEvent[]): void;
  currentUserId(): string | null;
  submit(events: ListeningEvent[]): Promise<unknown>;
}

export const queueKey = (ownerId: string) => `listening.${ownerId}`;

const defaultQueueDeps: QueueDeps = {
  read: (key) => {
    const value = readStored<unknown>(key, []);
    return Array.isArray(value) ? (value as ListeningEvent[]) : [];
  },
  write: (key, events) => writeStored(key, events),
  currentUserId: () => appStore.getState().session?.user?.id ?? null,
  submit: (events) => submitListeningEvents(events),
};

/** The queue of unsent listening events: stored per user, sent in batches. */
export function createListeningQueue(deps: QueueDeps) {
  let running: Promise<void> | null = null;

  /** Sends the signed-in user's queue in batches; one flush at a time. */
  function flushListeningQueue(): Promise<void> {
    if (running) return running;
    const flush = (async () => {
      const owner = deps.currentUserId();
      if (!owner) return;
      const key = queueKey(owner);
      while (deps.currentUserId() === owner) {
        const queue = deps.read(key);
        if (queue.length === 0) return;
        const batch = queue.slice(0, BATCH_SIZE);
        try {
          await deps.submit(batch);
        } catch {
          return;
        }
        // Drop exactly the events that were sent: when the queue overflowed during the
        // send, its front no longer holds them, and cutting by count would lose unsent ones.
        const sentIds = new Set(batch.map((event) => event.id));
        const after = deps.read(key);
        deps.write(
          key,
          after.filter((event) => !sentIds.has(event.id)),
        );
      }
    })();
    running = flush.finally(() => {
      if (running === guarded) running = null;
    });
    const guarded = running;
    return guarded;
  }

  function enqueueListeningEvents(ownerId: string, events: ListeningEvent[]): Promise<void> {
    const key = queueKey(ownerId);
    const queue = [...deps.read(key), ...events].slice(-QUEUE_LIMIT);
    deps.write(key, queue);
    return flushListeningQueue();
  }

  let saves: Promise<void> = Promise.resolve();

  /**
   * Stores an event at once, so a send that hangs never holds later events in memory only;
   * the flush it starts joins the page-wide chain that quitting waits for. A failed save is
   * logged and the chain goes on.
   */
  function storeListeningEvent(ownerId: string | null, event: ListeningEvent): void {
    if (!ownerId) return;
    let flushed: Promise<void>;
    try {
      flushed = enqueueListeningEvents(ownerId, [event]);
    } catch (error) {
      console.warn('[Listening] Не удалось сохранить событие', error);
      return;
    }
    const done = flushed.catch((error: unknown) => console.warn('[Listening] Не удалось сохранить событие', error));
    saves = saves.then(() => done);
  }

  function pendingSaves(): Promise<void> {
    return saves;
  }

  return { flushListeningQueue, enqueueListeningEvents, storeListeningEvent, pendingSaves };
}

/** The page's queue. */
export const { flushListeningQueue, enqueueListeningEvents, storeListeningEvent, pendingSaves } =
  createListeningQueue(defaultQueueDeps);
