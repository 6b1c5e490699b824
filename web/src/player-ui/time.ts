// Times as the player shows them.

/** Whole minutes, ":" and two-digit seconds; a missing value shows "0:00". */
export function formatTime(seconds: number | null | undefined): string {
  const value = typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const minutes = Math.floor(value / 60);
  const rest = value % 60;
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}
