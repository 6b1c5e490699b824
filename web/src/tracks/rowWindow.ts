// Which rows of a long list are worth putting in the document: the ones the scroll
// area shows, plus a few either side so a fast scroll or a Tab finds them ready.

export const DEFAULT_ROW_HEIGHT = 66;
export const OVERSCAN = 6;
// Lists up to this long are drawn whole: they cost little, and find-in-page sees every row.
export const WHOLE_LIST_MAX = 200;

export interface RowWindowInput {
  count: number;
  rowHeight: number;
  /** How far the scroll area is scrolled. */
  scrollTop: number;
  /** The visible height of the scroll area. */
  viewport: number;
  /** Where the first row sits in the scroll area's content. */
  listTop: number;
  overscan?: number;
  wholeMax?: number;
}

export interface RowWindow {
  /** First row in the document. */
  start: number;
  /** One past the last row in the document. */
  end: number;
  /** Space standing in for the rows above and below. */
  before: number;
  after: number;
}

export const EMPTY_WINDOW: RowWindow = { start: 0, end: 0, before: 0, after: 0 };

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

export function rowWindow({
  count,
  rowHeight,
  scrollTop,
  viewport,
  listTop,
  overscan = OVERSCAN,
  wholeMax = WHOLE_LIST_MAX,
}: RowWindowInput): RowWindow {
  if (!(count > 0)) return EMPTY_WINDOW;
  const height = rowHeight > 0 ? rowHeight : DEFAULT_ROW_HEIGHT;
  if (count <= wholeMax) return { start: 0, end: count, before: 0, after: 0 };
  const top = scrollTop - listTop;
  const first = Math.floor(top / height);
  const last = Math.ceil((top + Math.max(0, viewport)) / height);
  const start = clamp(first - overscan, 0, count);
  const end = clamp(last + overscan, start, count);
  return { start, end, before: start * height, after: (count - end) * height };
}

export function sameWindow(a: RowWindow, b: RowWindow): boolean {
  return a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;
}

/** The scroll position that shows row `index` whole, moving as little as possible. */
export function scrollToShow(
  index: number,
  { rowHeight, scrollTop, viewport, listTop }: Omit<RowWindowInput, 'count' | 'overscan' | 'wholeMax'>,
): number {
  const rowTop = listTop + index * rowHeight;
  const rowBottom = rowTop + rowHeight;
  if (rowTop < scrollTop) return rowTop;
  if (rowBottom > scrollTop + viewport) return Math.max(0, rowBottom - viewport);
  return scrollTop;
}

/** Where the drawn rows sit among the row elements: row `index` takes element `(index + offset) % slots`. */
export interface RowSlots {
  start: number;
  end: number;
  offset: number;
  slots: number;
}

/**
 * The offset for a new window of rows, given where the last one sat. While most rows stay,
 * they keep their elements and only the few new ones are refilled and moved. When most
 * are new, the first row takes the element the last first row had: every element keeps
 * its place in the document and is refilled, as moving them would cost more.
 */
export function slotOffset(last: RowSlots | null, start: number, end: number, slots: number): number {
  if (!last || last.slots !== slots) return 0;
  const kept = Math.min(last.end, end) - Math.max(last.start, start);
  if (kept * 2 >= end - start) return last.offset;
  return (((last.start + last.offset - start) % slots) + slots) % slots;
}

/** The row a navigation key moves to from `index`, or null when the key is not one of them. */
export function rowAfterKey(key: string, index: number, count: number, pageRows: number): number | null {
  if (count <= 0) return null;
  const page = Math.max(1, pageRows);
  let next: number;
  if (key === 'ArrowDown') next = index + 1;
  else if (key === 'ArrowUp') next = index - 1;
  else if (key === 'PageDown') next = index + page;
  else if (key === 'PageUp') next = index - page;
  else if (key === 'Home') next = 0;
  else if (key === 'End') next = count - 1;
  else return null;
  return clamp(next, 0, count - 1);
}
