// Recovery codes: 20 characters of an alphabet without look-alikes, shown in groups of five.
export const RECOVERY_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
export const RECOVERY_LENGTH = 20;

function significant(text: string): string {
  return String(text ?? '')
    .toUpperCase()
    .replace(/[\s-]/g, '');
}

export function formatRecoveryCode(text: string): string {
  const chars = significant(text);
  const groups: string[] = [];
  for (let i = 0; i < chars.length; i += 5) groups.push(chars.slice(i, i + 5));
  return groups.join('-');
}

/** The field's next text: input that would exceed a whole code is refused. */
export function mergeRecoveryInput(previous: string, next: string): string {
  const before = significant(previous);
  const after = significant(next);
  if (after.length > RECOVERY_LENGTH) return previous;
  if (before.length === RECOVERY_LENGTH && after === before && next.length > previous.length) return previous;
  return next;
}

export function isRecoveryCode(text: string): boolean {
  const chars = significant(text);
  return chars.length === RECOVERY_LENGTH && [...chars].every((c) => RECOVERY_ALPHABET.includes(c));
}

/** What the six-digit code field keeps of an input. */
export function codeDigits(text: string): string {
  return String(text ?? '')
    .replace(/\D/g, '')
    .slice(0, 6);
}
