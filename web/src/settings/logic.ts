// Checks of what the listener typed or picked on the settings page.

export const VOLUME_ERROR = 'Введите число от 0,1 до 1';

export const VOLUME_OPTIONS = [
  { value: 0.15, title: 'Тихий', subtitle: 'Для фонового прослушивания' },
  { value: 0.35, title: 'Обычный', subtitle: 'Привычный уровень' },
  { value: 0.65, title: 'Повышенный', subtitle: 'Если обычного уровня не хватает' },
  { value: 1, title: 'Полный', subtitle: 'Исходная громкость без приглушения' },
] as const;

/** The volume range typed with a comma or a point; null outside 0.1 to 1. */
export function parseVolumeGain(text: string): number | null {
  const normalized = text.trim().replace(',', '.');
  if (!/^\d*\.?\d+$|^\d+\.$/.test(normalized)) return null;
  const value = Number(normalized);
  return Number.isFinite(value) && value >= 0.1 && value <= 1 ? value : null;
}

export const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
export const IMAGE_MAX_BYTES = 10 * 1024 * 1024;

/** Refuses a picked image before any request: its type and size. */
export function imageProblem(file: { type: string; size: number }): string | null {
  if (!IMAGE_TYPES.includes(file.type)) return 'Выберите PNG, JPEG или WebP.';
  if (file.size > IMAGE_MAX_BYTES) return 'Изображение должно быть меньше 10 МБ.';
  return null;
}

/** The new password's local rule: 8 or more characters, no blanks, a Latin letter and a digit. */
export function newPasswordProblem(password: string, repeated: string): string | null {
  if (password !== repeated) return 'Пароли не совпадают';
  if (password.length < 8 || /\s/.test(password) || !/[A-Za-z]/.test(password) || !/\d/.test(password))
    return 'Пароль: минимум 8 символов, буквы и цифры, без пробелов';
  return null;
}

/** An authenticator code: exactly six digits once trimmed. */
export function authenticatorCodeProblem(code: string): string | null {
  return /^\d{6}$/.test(code.trim()) ? null : 'Введите 6 цифр кода';
}

export const USERNAME_PATTERN = /^[A-Za-z0-9_]{3,24}$/;

export function formatJoinDate(text: string | undefined): string {
  const date = new Date(text ?? '');
  if (!text || Number.isNaN(date.getTime())) return '—';
  return date.toLocaleDateString('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });
}

export const DISCORD_STATUS_TEXT: Record<string, string> = {
  disabled: 'Выключено',
  unconfigured: 'Не настроен идентификатор приложения Discord',
  connecting: 'Discord не найден. Запустите Discord, подключение произойдёт автоматически',
  connected: 'Подключено к Discord',
};

/** A banner focus coordinate; 0.5 when the account has none. */
export const bannerPosition = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : 0.5);
