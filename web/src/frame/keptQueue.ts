// The play queue kept by the native side. Web storage lives in the web process, which a
// logout ends at once, so inside the shell the page hands its queue over as it changes
// and reads it back at start; the native side writes it to the data folder.

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/** What the native side kept: the queue's stored form (null for none) and the active entry. */
export interface KeptQueue {
  queue: unknown;
  activeKey: unknown;
}

/** A change handed over: the queue's stored form when the queue itself changed. */
export interface QueueChange {
  queue?: unknown;
  activeKey: string | null;
}

let ready: Promise<void> = Promise.resolve();
// Undefined: no native keeper (a browser, or it did not answer); null: it keeps nothing yet.
let kept: KeptQueue | null | undefined;
let keeper: ((change: QueueChange) => Promise<unknown>) | null = null;

/** Reads the kept queue once for the page; `queueKeeperReady` follows it and never rejects. */
export function startQueueKeeper(invoke: Invoke): Promise<void> {
  ready = invoke('queue_get').then(
    (answer) => {
      kept = answer !== null && typeof answer === 'object' ? (answer as KeptQueue) : null;
      keeper = (change) => invoke('queue_set', { ...change });
    },
    () => {
      kept = undefined;
      keeper = null;
    },
  );
  return ready;
}

/** Settles once the kept queue has been read (at once in a browser). */
export function queueKeeperReady(): Promise<void> {
  return ready;
}

/** The queue kept by the native side: undefined without one, null when it keeps none. */
export function keptQueue(): KeptQueue | null | undefined {
  return kept;
}

/** Hands a change to the native side; null without one. */
export function queueKeeper(): ((change: QueueChange) => Promise<unknown>) | null {
  return keeper;
}
