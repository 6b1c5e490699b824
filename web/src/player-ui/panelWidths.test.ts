import { describe, expect, it } from 'vitest';
import {
  normalizeWidth,
  requestedNavWidth,
  requestedQueueWidth,
  storedNavWidth,
  storedQueueWidth,
  widthForDoubleClick,
  widthForDrag,
  widthForKey,
} from './panelWidths';

describe('panel widths', () => {
  it.each<[unknown, number]>([
    [208, 208],
    [130, 72],
    [131, 180],
    [100, 72],
    [500, 320],
    [250, 250],
    ['wide', 208],
    [null, 208],
  ])('a stored navigation width %j reads as %d', (stored, width) => {
    expect(storedNavWidth(stored)).toBe(width);
  });

  it.each<[unknown, number]>([
    [300, 300],
    [100, 260],
    [999, 420],
    [undefined, 300],
  ])('a stored queue width %j reads as %d', (stored, width) => {
    expect(storedQueueWidth(stored)).toBe(width);
  });

  it.each([
    [129, 72],
    [130, 180],
    [150, 180],
    [250, 250],
    [400, 320],
  ])('a requested navigation width %d becomes %d', (asked, width) => {
    expect(requestedNavWidth(asked)).toBe(width);
  });

  it.each([
    [200, 260],
    [333, 333],
    [500, 420],
  ])('a requested queue width %d becomes %d', (asked, width) => {
    expect(requestedQueueWidth(asked)).toBe(width);
  });

  it.each<['left' | 'right', number, string, number | null]>([
    ['left', 180, 'ArrowLeft', 180],
    ['left', 208, 'ArrowLeft', 198],
    ['left', 208, 'ArrowRight', 218],
    ['left', 72, 'ArrowRight', 180],
    ['left', 72, 'ArrowLeft', 72],
    ['left', 250, 'Home', 72],
    ['left', 250, 'End', 320],
    ['right', 300, 'ArrowRight', 290],
    ['right', 300, 'ArrowLeft', 310],
    ['right', 300, 'Home', 260],
    ['right', 300, 'End', 420],
    ['right', 260, 'ArrowRight', 260],
    ['left', 208, 'Enter', null],
  ])('%s resizer at %d: %s asks for %j', (side, width, key, expected) => {
    const asked = widthForKey(side, width, key);
    expect(asked === null ? null : normalizeWidth(side, asked)).toBe(expected);
  });

  it('a double click switches the navigation between 208 and 72 and is ignored for the queue', () => {
    expect(widthForDoubleClick('left', 72)).toBe(208);
    expect(widthForDoubleClick('left', 100)).toBe(208);
    expect(widthForDoubleClick('left', 180)).toBe(72);
    expect(widthForDoubleClick('right', 300)).toBeNull();
  });

  it('dragging widens the navigation rightwards and the queue leftwards', () => {
    expect(normalizeWidth('left', widthForDrag('left', 208, -79))).toBe(72);
    expect(normalizeWidth('left', widthForDrag('left', 208, -58))).toBe(180);
    expect(normalizeWidth('right', widthForDrag('right', 300, -50))).toBe(350);
    expect(normalizeWidth('right', widthForDrag('right', 300, 80))).toBe(260);
  });
});
