// Sizes as the lists show them.
const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

export function formatSize(bytes: number | null | undefined): string {
  const value = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (value > GIB) return `${(value / GIB).toFixed(1)} ГБ`;
  return `${(value / MIB).toFixed(1)} МБ`;
}
