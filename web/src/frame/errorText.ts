/** True for a failure that has nothing to tell: the request of a session that has just ended. */
export function isQuietError(error: unknown): boolean {
  return error instanceof Error && (error as { quiet?: unknown }).quiet === true;
}

/**
 * The text a failure shows: its message, a thrown text as it is, else the caller's fallback;
 * the empty text for a quiet failure, which shows nothing.
 */
export function errorText(error: unknown, fallback = 'Не удалось выполнить действие'): string {
  if (isQuietError(error)) return '';
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return fallback;
}
