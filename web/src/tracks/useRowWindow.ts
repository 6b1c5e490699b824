import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { DEFAULT_ROW_HEIGHT, rowWindow, sameWindow, scrollToShow, type RowWindow } from './rowWindow';

interface Geometry {
  scrollTop: number;
  viewport: number;
  listTop: number;
}

const scrolls = (el: Element) => /(auto|scroll|overlay)/.test(getComputedStyle(el).overflowY);

/** The nearest ancestor that scrolls; null means the window does. */
function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let at = el?.parentElement ?? null; at; at = at.parentElement) {
    if (at === document.body || at === document.documentElement) return null;
    if (scrolls(at)) return at;
  }
  return null;
}

function geometryOf(body: HTMLElement, scroller: HTMLElement | null): Geometry {
  const top = body.getBoundingClientRect().top;
  if (scroller) {
    return {
      scrollTop: scroller.scrollTop,
      // A page without layout (no CSS, tests) still gets a screenful.
      viewport: scroller.clientHeight || window.innerHeight,
      listTop: top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop,
    };
  }
  return { scrollTop: window.scrollY, viewport: window.innerHeight, listTop: top + window.scrollY };
}

/** Focuses the first control of a row's cell (counted from 0), or the row's first one. */
export function focusCell(row: HTMLElement, cell: number): void {
  const focusable = 'button:not(:disabled), [tabindex]:not([tabindex="-1"])';
  const target =
    row.querySelectorAll('[role=cell]')[cell]?.querySelector<HTMLElement>(focusable) ??
    row.querySelector<HTMLElement>(focusable);
  target?.focus({ preventScroll: true });
}

/**
 * Keeps in the document only the rows of `body` the scroll area shows, and moves the
 * focus to a row that may not be there yet (it is scrolled to and focused once drawn).
 * Rows are the elements `rowSelector` finds; a row's height is its whole pitch.
 */
export function useRowWindow(count: number, body: RefObject<HTMLElement | null>, rowSelector = '[aria-rowindex]') {
  const [rowHeight, setRowHeight] = useState(DEFAULT_ROW_HEIGHT);
  const [win, setWin] = useState<RowWindow>(() =>
    rowWindow({
      count,
      rowHeight: DEFAULT_ROW_HEIGHT,
      scrollTop: 0,
      viewport: typeof window === 'undefined' ? 0 : window.innerHeight,
      listTop: 0,
    }),
  );
  const scroller = useRef<HTMLElement | null>(null);
  const pendingFocus = useRef<{ index: number; cell: number } | null>(null);
  // Whether the drawn rows' height has been read since the list or the page size changed.
  const measured = useRef(false);

  const update = useCallback(() => {
    const el = body.current;
    if (!el) return;
    const next = rowWindow({ count, rowHeight, ...geometryOf(el, scroller.current) });
    setWin((prev) => (sameWindow(prev, next) ? prev : next));
  }, [body, count, rowHeight]);

  // A new list or row height takes effect before the frame is painted.
  useLayoutEffect(() => {
    scroller.current = scrollParent(body.current);
    update();
  }, [body, update]);

  useEffect(() => {
    const area = scroller.current;
    const target: HTMLElement | Window = area ?? window;
    const resized = () => {
      measured.current = false;
      update();
    };
    target.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', resized);
    const observer = typeof ResizeObserver === 'undefined' || !area ? null : new ResizeObserver(resized);
    observer?.observe(area!);
    return () => {
      target.removeEventListener('scroll', update);
      window.removeEventListener('resize', resized);
      observer?.disconnect();
    };
  }, [update]);

  const applyFocus = useCallback(() => {
    const want = pendingFocus.current;
    const row = want && body.current?.querySelector<HTMLElement>(`[aria-rowindex="${want.index + 2}"]`);
    if (!want || !row) return;
    pendingFocus.current = null;
    focusCell(row, want.cell);
  }, [body]);

  // Rows measure themselves: the styles own their height, not this code. Reading it
  // lays the page out at once, so it is read for a new list or size, not on every scroll.
  useLayoutEffect(() => {
    measured.current = false;
  }, [count]);
  useLayoutEffect(() => {
    if (!measured.current) {
      const first = body.current?.querySelector<HTMLElement>(rowSelector);
      const height = first?.getBoundingClientRect().height ?? 0;
      measured.current = height > 0;
      if (height > 0 && Math.abs(height - rowHeight) > 0.5) setRowHeight(height);
    }
    // A row asked for before it was drawn takes the focus once it is.
    applyFocus();
  }, [win, count, body, rowHeight, applyFocus, rowSelector]);

  const focusRow = useCallback(
    (index: number, cell: number) => {
      const el = body.current;
      if (!el) return;
      const g = geometryOf(el, scroller.current);
      const top = scrollToShow(index, { rowHeight, ...g });
      if (top !== g.scrollTop) (scroller.current ?? window).scrollTo({ top, behavior: 'instant' });
      pendingFocus.current = { index, cell };
      update();
      applyFocus();
    },
    [applyFocus, body, rowHeight, update],
  );

  const pageRows = useCallback(() => {
    const el = body.current;
    return el ? Math.floor(geometryOf(el, scroller.current).viewport / rowHeight) : 1;
  }, [body, rowHeight]);

  // A shorter list shows at once, before the effect above measures it again.
  const end = Math.min(win.end, count);
  const start = Math.min(win.start, end);
  const rows: RowWindow = { start, end, before: start * rowHeight, after: (count - end) * rowHeight };
  return { rows, focusRow, pageRows };
}
