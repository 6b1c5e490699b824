/** The text a failure shows: its message, a thrown text as it is, else the caller's fallback. */
export function errorText(error: unknown, fallback = 'Не удалось выполнить действие'): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return fallback;
}
