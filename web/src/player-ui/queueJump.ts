/** Where the active queue row lies against the visible list: above, below or in view. */
export function jumpDirection(
  row: { top: number; bottom: number },
  area: { top: number; bottom: number },
): 'up' | 'down' | null {
  if (row.bottom - area.top <= 4) return 'up';
  if (area.bottom - row.top <= 4) return 'down';
  return null;
}
