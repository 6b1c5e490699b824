// Times and sizes as the lists and the players show them.
const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

export function formatSize(bytes: number | null | undefined): string {
  const value = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (value > GIB) return `${(value / GIB).toFixed(1)} ГБ`;
  return `${(value / MIB).toFixed(1)} МБ`;
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/**
 * A length or a place in it: "m:ss" under an hour, "h:mm:ss" from an hour on; a missing
 * value shows "0:00".
 */
export function formatTime(seconds: number | null | undefined): string {
  const value = typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const hours = Math.floor(value / 3600);
  const minutes = Math.floor((value % 3600) / 60);
  const rest = value % 60;
  if (hours > 0) return `${hours}:${twoDigits(minutes)}:${twoDigits(rest)}`;
  return `${minutes}:${twoDigits(rest)}`;
}
