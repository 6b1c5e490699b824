// A window hidden in the tray shows nothing, so the layout lets go of what only
// the eye needs (its views, panels and artwork) while playback, lyrics timing,
// telemetry and presence, which live outside it, go on. The shell names its
// memory target on every change; showing the window brings the layout back at
// the route's place.
import { listen } from '../frame';
import { appStore, setAppState } from '../store';

export const MEMORY_TARGET_EVENT = 'zvk:memory-target';

/** Hidden for the low target, shown for the normal one, null for anything else. */
export function hiddenForTarget(payload: unknown): boolean | null {
  if (payload === 'low') return true;
  if (payload === 'normal') return false;
  return null;
}

/** The content area's scroll place, or null when the layout shows none. */
export function contentScroll(): number | null {
  const content = document.querySelector('.main-area > .content');
  return content instanceof HTMLElement ? content.scrollTop : null;
}

/**
 * Follows one memory target: going hidden keeps the content's scroll place as the
 * route's place before the content goes; a repeated target changes nothing.
 */
export function applyMemoryTarget(payload: unknown, readScroll: () => number | null = contentScroll): void {
  const hidden = hiddenForTarget(payload);
  if (hidden === null || hidden === appStore.getState().hiddenInTray) return;
  if (!hidden) {
    setAppState({ hiddenInTray: false });
    return;
  }
  const top = readScroll();
  const area = document.querySelector('.main-area > .content');
  setAppState(top === null ? { hiddenInTray: true } : { hiddenInTray: true, routeScroll: top });
  collectSoon(area ? new WeakRef(area) : null);
}

export const COLLECT_AFTER_MS = 1000;
const COLLECT_ROUNDS = 32;

/**
 * The engine collects garbage as the page allocates, and a hidden page allocates
 * next to nothing, so what the layout let go of would stay for minutes. Large
 * buffers, two alive at a time, count as memory the collector must answer for:
 * rounds of them go on, a task apart, until the released content area has been
 * collected (or a few rounds when there was none), while the window stays hidden.
 */
export function collectSoon(released: WeakRef<Element> | null, bytes = 16 << 20): void {
  let left = released ? COLLECT_ROUNDS : 4;
  const round = () => {
    const collected = released !== null && released.deref() === undefined;
    if (!appStore.getState().hiddenInTray || left-- <= 0 || collected) return;
    const alive: ArrayBuffer[] = [];
    for (let i = 0; i < 4; i++) {
      alive.push(new ArrayBuffer(bytes));
      if (alive.length > 2) alive.shift();
    }
    setTimeout(round, 50);
  };
  setTimeout(round, COLLECT_AFTER_MS);
}

let following = false;

/** Listens to the shell's memory target once per page. */
export function followMemoryTarget(): void {
  if (following) return;
  following = true;
  listen(MEMORY_TARGET_EVENT, (payload) => applyMemoryTarget(payload)).catch(() => undefined);
}

/** At the wanted place, or the content is tall enough to be, within a pixel. */
export function placeReached(wanted: number, current: number, scrollMax: number): boolean {
  return Math.max(current, scrollMax) >= wanted - 1;
}

/**
 * Scrolls the area to `top` now and again as its content grows (views that load on
 * mount), until the place is reached, the listener scrolls or `limitMs` passes.
 * Returns the stop function.
 */
export function keepPlace(area: HTMLElement | null, top: number, limitMs = 5000): () => void {
  if (!area) return () => undefined;
  const apply = () => {
    area.scrollTo({ top, behavior: 'instant' });
    return placeReached(top, area.scrollTop, area.scrollHeight - area.clientHeight);
  };
  if (apply()) return () => undefined;
  const observer = new MutationObserver(() => {
    if (apply()) stop();
  });
  const timer = setTimeout(() => stop(), limitMs);
  const userMoves = ['wheel', 'keydown', 'pointerdown', 'touchstart'] as const;
  function stop() {
    observer.disconnect();
    clearTimeout(timer);
    for (const name of userMoves) area?.removeEventListener(name, stop);
  }
  observer.observe(area, { childList: true, subtree: true });
  for (const name of userMoves) area.addEventListener(name, stop, { passive: true });
  return stop;
}
