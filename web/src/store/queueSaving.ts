// When the play queue is saved: only for a change the next start needs (other entries, or
// another order, or another active entry). A track resolved in place as it starts, the
// position, the buffering flag write nothing, so track changes cost a few bytes each.
import type { QueueChange } from '../frame/keptQueue';
import { encodeQueue } from './queueStorage';

interface Entry {
  key: string;
  track: unknown;
  [extra: string]: unknown;
}

export interface QueueParts<E extends Entry = Entry> {
  queue: E[];
  ordered: E[];
  activeKey: string | null;
}

/** The same entries in the same order; what their tracks hold does not count. */
export function sameEntries(a: readonly Entry[], b: readonly Entry[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i].key !== b[i].key) return false;
  return true;
}

export interface QueueSaverDeps<E extends Entry> {
  /** The native keeper inside the shell; null in a browser, where web storage keeps the queue. */
  keep: ((change: QueueChange) => Promise<unknown>) | null;
  /** Web storage writes; false when storage refused. */
  writeQueue: (parts: QueueParts<E>) => boolean;
  writeActiveKey: (key: string | null) => boolean;
  /** A handed-over change the keeper refused. */
  onKeepFailed: () => void;
}

/** Saves what changed between two states; false when web storage refused a write. */
export function createQueueSaver<E extends Entry>(deps: QueueSaverDeps<E>) {
  return (next: QueueParts<E>, prev: QueueParts<E>): boolean => {
    const queueChanged = !sameEntries(next.queue, prev.queue) || !sameEntries(next.ordered, prev.ordered);
    const activeChanged = next.activeKey !== prev.activeKey;
    if (!queueChanged && !activeChanged) return true;
    if (deps.keep) {
      const change: QueueChange = queueChanged
        ? { queue: encodeQueue(next.queue, next.ordered), activeKey: next.activeKey }
        : { activeKey: next.activeKey };
      deps.keep(change).catch(deps.onKeepFailed);
      return true;
    }
    let saved = true;
    if (queueChanged) saved = deps.writeQueue(next) && saved;
    if (activeChanged) saved = deps.writeActiveKey(next.activeKey) && saved;
    return saved;
  };
}
