// Where a pop-up menu goes next to the button that opened it.

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export const EDGE = 8;
export const GAP = 6;

/** Below the button when it fits, else above it; never closer than 8 px to the window's edges. */
export function placeMenu(
  button: Box,
  menu: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(EDGE, Math.min(button.right - menu.width, view.width - menu.width - EDGE));
  const fitsBelow = button.bottom + menu.height + EDGE <= view.height;
  const top = fitsBelow ? button.bottom + GAP : Math.max(EDGE, button.top - menu.height - GAP);
  return { left, top };
}

/** True once the button is wholly outside the visible part of its scroll area. */
export function hasLeftArea(button: Pick<Box, 'top' | 'bottom'>, area: Pick<Box, 'top' | 'bottom'>): boolean {
  return button.bottom <= area.top || button.top >= area.bottom;
}
