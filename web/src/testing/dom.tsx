// A React root in a jsdom container for component tests, with a small-screen
// media query the test can switch.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let small = false;
const mediaListeners = new Set<() => void>();

/** Switches the small-screen media query, telling its listeners. */
export function setSmall(value: boolean) {
  small = value;
  for (const l of mediaListeners) l();
}

export interface Mounted {
  container: HTMLElement;
  render(node: ReactNode): Promise<void>;
  /** Waits, letting React settle lazy chunks inside act(), until the selector matches. */
  until(selector: string, timeoutMs?: number): Promise<void>;
}

/** A fresh container and root around every test of the calling file. */
export function mountEachTest(): Mounted {
  let root: Root;
  const mounted: Mounted = {
    container: document.body,
    async render(node) {
      await act(async () => root.render(node));
    },
    async until(selector, timeoutMs = 10_000) {
      const deadline = Date.now() + timeoutMs;
      while (!mounted.container.querySelector(selector)) {
        if (Date.now() > deadline) throw new Error(`${selector} never appeared`);
        await act(() => new Promise((r) => setTimeout(r, 10)));
      }
    },
  };
  beforeEach(() => {
    window.matchMedia = ((query: string) => ({
      get matches() {
        return small;
      },
      media: query,
      addEventListener: (_: string, l: () => void) => mediaListeners.add(l),
      removeEventListener: (_: string, l: () => void) => mediaListeners.delete(l),
    })) as unknown as typeof window.matchMedia;
    small = false;
    mounted.container = document.createElement('div');
    document.body.append(mounted.container);
    root = createRoot(mounted.container);
  });
  afterEach(() => {
    act(() => root.unmount());
    mounted.container.remove();
    delete window.desktop;
  });
  return mounted;
}
