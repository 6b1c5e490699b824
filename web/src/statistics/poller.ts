// Loads the period summary at once and then every 6 s while the page is
// visible. A new range cancels the running load; a late answer of an older
// range is dropped.
import type { StatisticsRange } from './format';

export const POLL_MS = 6000;

export type SummaryState = { summary: unknown | null; error: string | null };

export interface PollerDeps {
  load(range: StatisticsRange, signal: AbortSignal): Promise<unknown>;
  /** A failure keeps the summary shown and only sets the error. */
  onState(patch: Partial<SummaryState>): void;
  visible(): boolean;
  errorText(error: unknown): string;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface SummaryPoller {
  /** Forgets what is shown and loads the range now, then on the timer. */
  start(range: StatisticsRange): void;
  stop(): void;
}

export function createSummaryPoller(deps: PollerDeps): SummaryPoller {
  let timer: unknown = null;
  let running: AbortController | null = null;
  let range: StatisticsRange | null = null;

  function tick() {
    if (running || range === null) return;
    const controller = new AbortController();
    running = controller;
    deps.load(range, controller.signal).then(
      (summary) => {
        if (controller.signal.aborted) return;
        running = null;
        deps.onState({ summary, error: null });
      },
      (error: unknown) => {
        if (controller.signal.aborted) return;
        running = null;
        deps.onState({ error: deps.errorText(error) });
      },
    );
  }

  function stop() {
    if (timer !== null) deps.clearInterval(timer);
    timer = null;
    running?.abort();
    running = null;
  }

  return {
    start(next) {
      stop();
      range = next;
      deps.onState({ summary: null, error: null });
      tick();
      timer = deps.setInterval(() => {
        if (deps.visible()) tick();
      }, POLL_MS);
    },
    stop() {
      stop();
      range = null;
    },
  };
}
