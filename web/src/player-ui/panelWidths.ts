// Widths of the navigation and the queue panel: stored, asked for by the resizer, by key, click or drag.

export const NAV_DEFAULT = 208;
export const NAV_COLLAPSED = 72;
export const NAV_MIN = 180;
export const NAV_MAX = 320;
export const QUEUE_DEFAULT = 300;
export const QUEUE_MIN = 260;
export const QUEUE_MAX = 420;

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));
const asNumber = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

/** A stored navigation width: 130 or less is the collapsed form. */
export function storedNavWidth(value: unknown): number {
  const n = asNumber(value, NAV_DEFAULT);
  return n <= 130 ? NAV_COLLAPSED : clamp(n, NAV_MIN, NAV_MAX);
}

export function storedQueueWidth(value: unknown): number {
  return clamp(asNumber(value, QUEUE_DEFAULT), QUEUE_MIN, QUEUE_MAX);
}

/** A width asked for by the resizer: below 130 collapses. */
export function requestedNavWidth(value: number): number {
  if (!Number.isFinite(value)) return NAV_DEFAULT;
  return value < 130 ? NAV_COLLAPSED : clamp(value, NAV_MIN, NAV_MAX);
}

export function requestedQueueWidth(value: number): number {
  if (!Number.isFinite(value)) return QUEUE_DEFAULT;
  return clamp(value, QUEUE_MIN, QUEUE_MAX);
}

export const isCollapsedNav = (width: number) => width <= 100;

export type ResizerSide = 'left' | 'right';

/** The width a key asks for, or null for keys the resizer leaves alone. */
export function widthForKey(side: ResizerSide, width: number, key: string): number | null {
  const min = side === 'left' ? NAV_COLLAPSED : QUEUE_MIN;
  const max = side === 'left' ? NAV_MAX : QUEUE_MAX;
  if (key === 'Home') return min;
  if (key === 'End') return max;
  if (key !== 'ArrowRight' && key !== 'ArrowLeft') return null;
  if (side === 'left' && isCollapsedNav(width)) return key === 'ArrowRight' ? NAV_MIN : NAV_COLLAPSED;
  const step = key === 'ArrowRight' ? 10 : -10;
  return side === 'left' ? width + step : width - step;
}

/** A double click switches the navigation between its default and collapsed widths. */
export function widthForDoubleClick(side: ResizerSide, width: number): number | null {
  if (side !== 'left') return null;
  return isCollapsedNav(width) ? NAV_DEFAULT : NAV_COLLAPSED;
}

/** The width a drag asks for: the queue sits on the right, so it grows leftwards. */
export function widthForDrag(side: ResizerSide, startWidth: number, dx: number): number {
  return side === 'left' ? startWidth + dx : startWidth - dx;
}

export const normalizeWidth = (side: ResizerSide, width: number) =>
  side === 'left' ? requestedNavWidth(width) : requestedQueueWidth(width);
