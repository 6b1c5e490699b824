import { describe, expect, it } from 'vitest';
import {
  DEFAULT_ROW_HEIGHT,
  EMPTY_WINDOW,
  rowAfterKey,
  rowWindow,
  scrollToShow,
  slotOffset,
  type RowSlots,
} from './rowWindow';

const base = { count: 10_000, rowHeight: 66, scrollTop: 0, viewport: 660, listTop: 0, overscan: 2, wholeMax: 0 };

describe('rowWindow', () => {
  it.each<[string, Partial<typeof base>, [number, number]]>([
    ['the top of a long list: the rows in view and two more', {}, [0, 12]],
    ['scrolled into the middle, with two rows either side', { scrollTop: 66 * 5000 }, [4998, 5012]],
    ['a row cut at the top stays in', { scrollTop: 66 * 5000 + 30 }, [4998, 5013]],
    ['scrolled to the very end shows the last row', { scrollTop: 66 * 10_000 - 660 }, [9988, 10_000]],
    ['a list starting below the fold begins at its first row', { listTop: 400 }, [0, 6]],
    ['a list scrolled out above the view keeps nothing', { listTop: 0, scrollTop: 66 * 20_000 }, [10_000, 10_000]],
    ['a list still below the view keeps its first rows only', { listTop: 2000 }, [0, 0]],
    ['a taller window shows more rows', { viewport: 1320 }, [0, 22]],
    ['a shorter window shows fewer', { viewport: 132 }, [0, 4]],
    ['a short list is shown whole', { count: 5 }, [0, 5]],
    [
      'a list up to the whole-list size is drawn whole wherever it is scrolled',
      { count: 200, wholeMax: 200, scrollTop: 9000 },
      [0, 200],
    ],
    ['one row more and it is windowed', { count: 201, wholeMax: 200, scrollTop: 9000 }, [134, 149]],
    ['a single row', { count: 1, scrollTop: 0 }, [0, 1]],
    ['a zero row height falls back to the default', { rowHeight: 0, viewport: DEFAULT_ROW_HEIGHT * 3 }, [0, 5]],
    ['a negative viewport shows only the overscan', { viewport: -10 }, [0, 2]],
  ])('%s', (_, change, [start, end]) => {
    const input = { ...base, ...change };
    const win = rowWindow(input);
    expect([win.start, win.end]).toEqual([start, end]);
    // The spacers and the drawn rows always add up to the whole list's height.
    const height = input.rowHeight > 0 ? input.rowHeight : DEFAULT_ROW_HEIGHT;
    expect(win.before).toBe(start * height);
    expect(win.before + (win.end - win.start) * height + win.after).toBe(input.count * height);
  });

  it('an empty list has no rows and no height', () => {
    expect(rowWindow({ ...base, count: 0 })).toEqual(EMPTY_WINDOW);
    expect(rowWindow({ ...base, count: Number.NaN })).toEqual(EMPTY_WINDOW);
  });
});

describe('scrollToShow', () => {
  const at = { rowHeight: 66, scrollTop: 660, viewport: 330, listTop: 100 };
  it.each<[string, number, number]>([
    ['a row in view leaves the scroll alone', 10, 660],
    ['a row above brings its top to the top', 2, 100 + 132],
    ['a row partly above is shown whole', 8, 100 + 528],
    ['a row below brings its bottom to the bottom', 20, 100 + 21 * 66 - 330],
    ['the first row of a list below a heading shows the heading too', 0, 100],
  ])('%s', (_, index, top) => {
    expect(scrollToShow(index, at)).toBe(top);
  });
});

describe('rowAfterKey', () => {
  it.each<[string, number, number | null]>([
    ['ArrowDown', 4, 5],
    ['ArrowUp', 4, 3],
    ['ArrowUp', 0, 0],
    ['ArrowDown', 99, 99],
    ['PageDown', 4, 14],
    ['PageDown', 95, 99],
    ['PageUp', 4, 0],
    ['Home', 50, 0],
    ['End', 3, 99],
    ['Enter', 3, null],
    ['a', 3, null],
  ])('%s from row %i goes to %s', (key, index, next) => {
    expect(rowAfterKey(key, index, 100, 10)).toBe(next);
  });

  it('an empty list has nowhere to go', () => {
    expect(rowAfterKey('ArrowDown', 0, 0, 10)).toBeNull();
  });
});

describe('slotOffset', () => {
  // The element each drawn row takes, in document order.
  const elements = ({ start, end, offset, slots }: RowSlots) =>
    Array.from({ length: end - start }, (_, at) => (start + at + offset) % slots);
  const last: RowSlots = { start: 5000, end: 5025, offset: 7, slots: 25 };
  const next = (start: number, end: number, from: RowSlots | null = last, slots = 25): RowSlots => ({
    start,
    end,
    offset: slotOffset(from, start, end, slots),
    slots,
  });

  it.each<[string, number, number]>([
    ['a step of three rows down', 5003, 5028],
    ['a step of three rows up', 4997, 5022],
    ['half the window', 5012, 5037],
    ['a window one row shorter', 5003, 5027],
  ])('%s: the rows still drawn keep their elements', (_, start, end) => {
    const now = next(start, end);
    const before = new Map(elements(last).map((el, at) => [last.start + at, el]));
    elements(now).forEach((el, at) => {
      if (before.has(start + at)) expect(el).toBe(before.get(start + at));
    });
    expect(new Set(elements(now)).size).toBe(end - start);
  });

  it.each<[string, number, number]>([
    ['twenty rows down', 5020, 5045],
    ['twenty rows up', 4980, 5005],
    ['a jump far away', 9000, 9025],
    ['a jump to the end, with fewer rows', 9985, 10_000],
  ])('%s: every element keeps its place in the document and is refilled', (_, start, end) => {
    expect(elements(next(start, end))).toEqual(elements(last).slice(0, end - start));
  });

  it('starts from the first element, and again when the number of elements changes', () => {
    expect(next(0, 20, null).offset).toBe(0);
    expect(next(5003, 5033, last, 30).offset).toBe(0);
  });
});
