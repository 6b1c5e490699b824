// @vitest-environment jsdom
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore, initialState, setAppState } from '../store';
import { applyMemoryTarget, keepPlace } from './trayRelease';
import { useRoutePlace } from './useRoutePlace';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('the memory target the shell names', () => {
  beforeEach(() => appStore.setState(initialState(), true));

  it.each([
    ['low', true],
    ['normal', false],
    ['LOW', false],
    [1, false],
    [null, false],
  ])('%j from shown leaves the window hidden: %s', (payload, hidden) => {
    applyMemoryTarget(payload, () => 0);
    expect(appStore.getState().hiddenInTray).toBe(hidden);
  });

  it('keeps the content place as the route place when going hidden, and only then', () => {
    let top = 840;
    applyMemoryTarget('low', () => top);
    expect(appStore.getState()).toMatchObject({ hiddenInTray: true, routeScroll: 840 });
    // A repeated target (the area is gone by now) keeps the place.
    top = 0;
    applyMemoryTarget('low', () => top);
    expect(appStore.getState().routeScroll).toBe(840);
    applyMemoryTarget('normal', () => top);
    expect(appStore.getState()).toMatchObject({ hiddenInTray: false, routeScroll: 840 });
  });

  it('goes hidden with the route place untouched when no content is shown', () => {
    appStore.setState({ routeScroll: 120 });
    applyMemoryTarget('low', () => null);
    expect(appStore.getState()).toMatchObject({ hiddenInTray: true, routeScroll: 120 });
  });
});

// A scroll area whose content grows as rows arrive, with the browser's clamping.
function area(rowHeight = 40, viewHeight = 400) {
  const el = document.createElement('div');
  let top = 0;
  const height = () => el.childElementCount * rowHeight;
  Object.defineProperty(el, 'scrollHeight', { get: height });
  Object.defineProperty(el, 'clientHeight', { get: () => viewHeight });
  Object.defineProperty(el, 'scrollTop', { get: () => top });
  el.scrollTo = ((options: ScrollToOptions) => {
    top = Math.max(0, Math.min(options.top ?? 0, height() - viewHeight));
  }) as typeof el.scrollTo;
  const addRows = (n: number) => {
    for (let i = 0; i < n; i++) el.append(document.createElement('p'));
  };
  return { el, addRows };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('coming back to the place', () => {
  afterEach(() => vi.useRealTimers());

  it('follows content that loads after the show until the place is reached, then lets go', async () => {
    const { el, addRows } = area();
    keepPlace(el, 1000);
    expect(el.scrollTop).toBe(0);
    addRows(20); // 800 px: not there yet
    await settle();
    expect(el.scrollTop).toBe(400);
    addRows(30); // 2000 px
    await settle();
    expect(el.scrollTop).toBe(1000);
    // Reached: later growth does not pull the listener back.
    el.scrollTo({ top: 50 });
    addRows(10);
    await settle();
    expect(el.scrollTop).toBe(50);
  });

  it('lets go when the listener scrolls first or the time is up', async () => {
    for (const end of ['wheel', 'time'] as const) {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const { el, addRows } = area();
      keepPlace(el, 1000, 5000);
      if (end === 'wheel') el.dispatchEvent(new Event('wheel'));
      else vi.advanceTimersByTime(5000);
      vi.useRealTimers();
      addRows(50);
      await settle();
      expect(el.scrollTop, end).toBe(0);
    }
  });

  it('is done at once when the content is already tall enough', async () => {
    const { el, addRows } = area();
    addRows(50);
    keepPlace(el, 600);
    expect(el.scrollTop).toBe(600);
    el.scrollTo({ top: 0 });
    addRows(1);
    await settle();
    expect(el.scrollTop).toBe(0);
  });

  it('lets go when the listener opens another page before the content has grown', async () => {
    appStore.setState(initialState(), true);
    const { el, addRows } = area();
    const content = { current: el };
    function Probe() {
      useRoutePlace(content, { loading: false, playlist: null, collection: null });
      return null;
    }
    const root = createRoot(document.createElement('div'));
    await act(() => root.render(createElement(Probe)));
    await act(() => setAppState({ hiddenInTray: true, routeScroll: 1000 }));
    await act(() => setAppState({ hiddenInTray: false }));
    await act(() => setAppState({ view: 'downloads', routeScroll: 0 }));
    addRows(50);
    await settle();
    expect(el.scrollTop).toBe(0);
    await act(() => root.unmount());
  });
});
