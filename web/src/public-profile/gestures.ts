// The touch decisions of the mini player, the player sheet and its queue, as
// plain functions of distances (px), speeds (px/ms) and sizes.

export const ROW_HEIGHT = 60;
export const VIRTUAL_THRESHOLD = 100;
export const OVERSCAN = 6;
export const PANEL_MIN = 62;
const FLICK_SPEED = 0.45;
const STALE_MOVE_MS = 100;

/** A speed is only trusted when the last move is recent and the gesture ran to its end. */
export function releaseSpeed(speed: number, lastMoveAgeMs: number, cancelled: boolean): number {
  return cancelled || lastMoveAgeMs > STALE_MOVE_MS ? 0 : speed;
}

/** Mini player: the upward swipe begins (dx, dy are the movement since the press; up is negative dy). */
export function miniSwipeStarts(dx: number, dy: number): boolean {
  const up = -dy;
  return up > 12 && up > 1.2 * Math.abs(dx);
}

/** The distance an open gesture must reach on its own: the smaller of 120 px and 18 % of the height. */
export function openDistance(height: number): number {
  return Math.min(120, 0.18 * height);
}

/** Sheet opened by a swipe: whether it stays open when the finger lifts (speed upward positive). */
export function sheetStaysOpen(distance: number, speed: number, cancelled: boolean, viewport: number): boolean {
  if (cancelled || speed <= -FLICK_SPEED) return false;
  return distance >= openDistance(viewport) || (distance > 12 && speed > FLICK_SPEED);
}

/** Sheet content: the downward close drag begins. */
export function closeDragStarts(dx: number, dy: number): boolean {
  return dy >= 10 && dy >= 1.12 * Math.abs(dx);
}

/** Sheet content: a finished close drag closes when its last movement of 3 px or more went down. */
export function closeDragCloses(lastDirection: -1 | 0 | 1, cancelled: boolean): boolean {
  return !cancelled && lastDirection === 1;
}

/** The direction of a move of `dy`, or the previous one when the move is under 3 px. */
export function lastDirection(previous: -1 | 0 | 1, dy: number): -1 | 0 | 1 {
  if (Math.abs(dy) < 3) return previous;
  return dy > 0 ? 1 : -1;
}

/** The tallest the panel may be in a viewport. */
export function panelMax(viewport: number): number {
  return Math.max(PANEL_MIN, viewport - 70);
}

/** Panel tab strip: the drag begins (a closed panel is only pulled up). */
export function panelDragStarts(dx: number, dy: number, open: boolean): boolean {
  if (Math.abs(dy) < 10 || Math.abs(dy) < 1.15 * Math.abs(dx)) return false;
  return open || dy < 0;
}

/** A closed panel pulled up `distance` px stays open (speed upward positive). */
export function panelStaysOpen(distance: number, speed: number, cancelled: boolean, maxHeight: number): boolean {
  if (cancelled || speed < -FLICK_SPEED) return false;
  return distance >= openDistance(maxHeight) || (distance > 12 && speed > FLICK_SPEED);
}

/** Queue row: a leftward swipe begins. */
export function rowSwipeStarts(dx: number, dy: number): boolean {
  return -dx > 5 && Math.abs(dx) > 1.15 * Math.abs(dy);
}

/** Queue row: the swipe of `offset` px to the left (leftward speed positive) deletes the entry. */
export function rowSwipeDeletes(offset: number, speed: number, cancelled: boolean, width: number): boolean {
  if (cancelled) return false;
  return offset >= Math.min(80, 0.22 * width) || (offset > 32 && speed > 0.6);
}

/** The "Удалить" layer fades in over the first 20 px. */
export function deleteLayerOpacity(offset: number): number {
  return Math.min(1, Math.max(0, offset / 20));
}

/** Handle drag: the index the held row would land on. */
export function reorderTarget(start: number, dy: number, count: number): number {
  const target = start + Math.round(dy / ROW_HEIGHT);
  return Math.min(Math.max(0, count - 1), Math.max(0, target));
}

/** Handle drag: how many rows (−1, 0, 1) the row at `index` shifts to open the gap. */
export function rowShift(index: number, start: number, target: number): number {
  if (target > start && index > start && index <= target) return -1;
  if (target < start && index < start && index >= target) return 1;
  return 0;
}

export interface VirtualRange {
  start: number;
  end: number;
}

/** The rows to render: all up to the threshold, else the visible ones and the overscan. */
export function virtualRange(scrollTop: number, height: number, count: number): VirtualRange {
  if (count <= VIRTUAL_THRESHOLD) return { start: 0, end: count };
  const start = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  return { start: Math.min(start, end), end };
}

/** The scroll position that shows the active row third from the top. */
export function activeRowScrollTop(index: number): number {
  return Math.max(0, (index - 2) * ROW_HEIGHT);
}

/** Seek-bar keys: the new value, or null for keys it does not handle. */
export function seekKeyValue(key: string, value: number, duration: number): number | null {
  let next: number;
  if (key === 'ArrowLeft' || key === 'ArrowDown') next = value - 5;
  else if (key === 'ArrowRight' || key === 'ArrowUp') next = value + 5;
  else if (key === 'PageDown') next = value - duration * 0.1;
  else if (key === 'PageUp') next = value + duration * 0.1;
  else if (key === 'Home') next = 0;
  else if (key === 'End') next = duration;
  else return null;
  return Math.min(duration, Math.max(0, next));
}

/** Seek bar: a pending target is done once the position, coming from where it was, is within 0.75 s of it. */
export function pendingReached(target: number, from: number, position: number): boolean {
  return from <= target ? position >= target - 0.75 : position <= target + 0.75;
}
