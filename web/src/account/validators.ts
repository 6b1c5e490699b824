// The account dialogs' checks of what the user typed.

export function isValidEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(String(text ?? '').trim());
}

export function isValidPassword(text: string): boolean {
  const value = String(text ?? '');
  return value.length >= 8 && /[A-Za-zА-Яа-яЁё]/.test(value) && /\d/.test(value) && !/\s/.test(value);
}
