// Times and sizes as the lists and the players show them.
const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

export function formatSize(bytes: number | null | undefined): string {
  const value = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (value > GIB) return `${(value / GIB).toFixed(1)} ГБ`;
  return `${(value / MIB).toFixed(1)} МБ`;
}

/** Whole minutes, ":" and two-digit seconds; a missing value shows "0:00". */
export function formatTime(seconds: number | null | undefined): string {
  const value = typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const minutes = Math.floor(value / 60);
  const rest = value % 60;
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}
