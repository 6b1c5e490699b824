import { describe, expect, it } from 'vitest';
import {
  activeRowScrollTop,
  closeDragCloses,
  closeDragStarts,
  deleteLayerOpacity,
  lastDirection,
  miniSwipeStarts,
  panelDragStarts,
  panelMax,
  panelStaysOpen,
  pendingReached,
  releaseSpeed,
  reorderTarget,
  rowShift,
  rowSwipeDeletes,
  rowSwipeStarts,
  seekKeyValue,
  sheetStaysOpen,
  virtualRange,
} from './gestures';

describe('mini player swipe', () => {
  it.each([
    [0, -13, true],
    [0, -12, false],
    [10, -13, true],
    [11, -13, false],
    [0, 20, false],
  ])('dx %i dy %i starts: %s', (dx, dy, starts) => {
    expect(miniSwipeStarts(dx, dy)).toBe(starts);
  });

  it.each([
    [0.8, 50, false, 0.8],
    [0.8, 101, false, 0],
    [0.8, 10, true, 0],
  ])('speed %f, last move %i ms old, cancelled %s → %f', (speed, age, cancelled, out) => {
    expect(releaseSpeed(speed, age, cancelled)).toBe(out);
  });
});

describe('sheet opened by a swipe', () => {
  // 844 px viewport: 18 % is 151.9, so 120 px decides.
  it.each([
    [20, 0.9, false, 844, true], // quick flick
    [20, 0.1, false, 844, false], // slow short drag falls back
    [120, 0, false, 844, true],
    [119, 0.2, false, 844, false],
    [90, 0, false, 500, true], // 18 % of 500 is 90
    [12, 1, false, 844, false],
    [300, 0, true, 844, false],
    [300, -0.5, false, 844, false], // downward flick at the end
  ])('distance %i speed %f cancelled %s viewport %i → open %s', (distance, speed, cancelled, viewport, open) => {
    expect(sheetStaysOpen(distance, speed, cancelled, viewport)).toBe(open);
  });
});

describe('sheet closed by a drag', () => {
  it.each([
    [0, 10, true],
    [0, 9, false],
    [10, 11.3, true],
    [10, 11.1, false],
    [0, -30, false],
  ])('dx %i dy %f starts: %s', (dx, dy, starts) => {
    expect(closeDragStarts(dx, dy)).toBe(starts);
  });

  it('closes only when the last movement of 3 px or more went down', () => {
    let dir: -1 | 0 | 1 = 0;
    for (const dy of [20, 30, -5, 2, 1]) dir = lastDirection(dir, dy);
    expect(dir).toBe(-1);
    expect(closeDragCloses(dir, false)).toBe(false);
    expect(closeDragCloses(lastDirection(dir, 4), false)).toBe(true);
    expect(closeDragCloses(1, true)).toBe(false);
  });
});

describe('panel', () => {
  it.each([
    [844, 774],
    [100, 62],
    [10, 62],
  ])('viewport %i → max %i', (viewport, max) => {
    expect(panelMax(viewport)).toBe(max);
  });

  it.each([
    [0, -10, false, true],
    [0, 10, false, false], // a closed panel only goes up
    [0, 10, true, true],
    [9, -10, false, false], // 10 < 1.15 × 9
    [0, -9, false, false],
  ])('dx %i dy %i open %s starts: %s', (dx, dy, open, starts) => {
    expect(panelDragStarts(dx, dy, open)).toBe(starts);
  });

  it.each([
    [120, 0, false, 774, true],
    [100, 0, false, 774, false],
    [20, 0.5, false, 774, true],
    [20, 0.4, false, 774, false],
    [300, -0.5, false, 774, false],
    [300, 0, true, 774, false],
  ])('up %i speed %f cancelled %s max %i → open %s', (distance, speed, cancelled, max, open) => {
    expect(panelStaysOpen(distance, speed, cancelled, max)).toBe(open);
  });
});

describe('queue row swipe', () => {
  it.each([
    [-6, 0, true],
    [-5, 0, false],
    [-12, 10, true],
    [-11, 10, false],
    [20, 0, false],
  ])('dx %i dy %i starts: %s', (dx, dy, starts) => {
    expect(rowSwipeStarts(dx, dy)).toBe(starts);
  });

  it.each([
    [100, 0, false, 390, true],
    [30, 0, false, 390, false],
    [80, 0, false, 390, true],
    [79, 0, false, 390, false],
    [66, 0, false, 300, true], // 22 % of 300
    [33, 0.7, false, 390, true],
    [32, 0.7, false, 390, false],
    [33, 0.6, false, 390, false],
    [200, 1, true, 390, false],
  ])('offset %i speed %f cancelled %s width %i → delete %s', (offset, speed, cancelled, width, deletes) => {
    expect(rowSwipeDeletes(offset, speed, cancelled, width)).toBe(deletes);
  });

  it.each([
    [0, 0],
    [10, 0.5],
    [20, 1],
    [60, 1],
  ])('layer opacity at %i px is %f', (offset, opacity) => {
    expect(deleteLayerOpacity(offset)).toBe(opacity);
  });
});

describe('handle reorder', () => {
  it.each([
    [2, 180, 10, 5],
    [2, 209, 10, 5],
    [2, 211, 10, 6],
    [2, -500, 10, 0],
    [2, 5000, 10, 9],
    [2, 29, 10, 2],
  ])('start %i moved %i of %i rows → %i', (start, dy, count, target) => {
    expect(reorderTarget(start, dy, count)).toBe(target);
  });

  it('shifts the rows between start and target one row towards the gap', () => {
    expect([0, 1, 2, 3, 4, 5, 6].map((i) => rowShift(i, 2, 5))).toEqual([0, 0, 0, -1, -1, -1, 0]);
    expect([0, 1, 2, 3, 4].map((i) => rowShift(i, 4, 1))).toEqual([0, 1, 1, 1, 0]);
    expect([0, 1, 2].map((i) => rowShift(i, 1, 1))).toEqual([0, 0, 0]);
  });
});

describe('virtual range', () => {
  it.each([
    [0, 600, 100, 0, 100],
    [3000, 600, 100, 0, 100],
    [0, 600, 500, 0, 16],
    [6000, 600, 500, 94, 116],
    [6030, 600, 500, 94, 117],
    [29400, 600, 500, 484, 500],
    [0, 0, 500, 0, 6],
  ])('top %i height %i count %i → %i..%i', (top, height, count, start, end) => {
    expect(virtualRange(top, height, count)).toEqual({ start, end });
  });

  it.each([
    [0, 0],
    [2, 0],
    [3, 60],
    [250, 14880],
  ])('active row %i scrolls to %i', (index, top) => {
    expect(activeRowScrollTop(index)).toBe(top);
  });
});

describe('seek bar', () => {
  it.each([
    ['ArrowLeft', 30, 200, 25],
    ['ArrowDown', 3, 200, 0],
    ['ArrowRight', 30, 200, 35],
    ['ArrowUp', 198, 200, 200],
    ['PageDown', 30, 200, 10],
    ['PageUp', 30, 200, 50],
    ['Home', 30, 200, 0],
    ['End', 30, 200, 200],
    ['Enter', 30, 200, null],
  ])('%s from %i of %i → %s', (key, value, duration, out) => {
    expect(seekKeyValue(key, value, duration)).toBe(out);
  });

  it.each([
    [100, 20, 99.3, true],
    [100, 20, 99.2, false],
    [100, 20, 140, true],
    [20, 100, 20.7, true],
    [20, 100, 21, false],
    [20, 100, 5, true],
  ])('target %i set from %i, position %f → reached %s', (target, from, position, reached) => {
    expect(pendingReached(target, from, position)).toBe(reached);
  });
});
