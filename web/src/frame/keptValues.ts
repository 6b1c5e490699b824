// The page's saved values (settings, history, caches) kept by the native side. Web storage
// grows with every write for as long as the program runs, so inside the shell the page reads
// its values once at start and hands each change over; the native side writes them to the
// data folder.

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

let ready: Promise<void> = Promise.resolve();
// Each value's JSON text, so every read gives a copy of its own. Undefined: no native keeper
// (a browser, or it did not answer).
let kept: Map<string, string> | undefined;
let keeper: ((key: string, value: unknown) => Promise<unknown>) | null = null;

/** Reads the kept values once for the page; `valueKeeperReady` follows it and never rejects. */
export function startValueKeeper(invoke: Invoke): Promise<void> {
  ready = invoke('kept_get').then(
    (answer) => {
      const values = new Map<string, string>();
      if (answer !== null && typeof answer === 'object' && !Array.isArray(answer)) {
        for (const [key, value] of Object.entries(answer)) {
          if (value !== null && value !== undefined) values.set(key, JSON.stringify(value));
        }
      }
      kept = values;
      keeper = (key, value) => invoke('kept_set', { key, value });
    },
    () => {
      kept = undefined;
      keeper = null;
    },
  );
  return ready;
}

/** Settles once the kept values have been read (at once in a browser). */
export function valueKeeperReady(): Promise<void> {
  return ready;
}

/** The values kept by the native side, as JSON text by key; undefined without one. */
export function keptValues(): Map<string, string> | undefined {
  return kept;
}

/** Hands a change to the native side (null removes the value); null without one. */
export function valueKeeper(): ((key: string, value: unknown) => Promise<unknown>) | null {
  return keeper;
}
