// The steps of signing in and registering, and the rules the dialog shows them by.
import { formatTime } from '../tracks/format';

export type AuthStep = 'welcome' | 'login' | 'register' | 'verify' | 'twoFactor';

export const EMAIL_TAKEN_TEXT = 'Эта почта уже зарегистрирована. Войдите с паролем, чтобы продолжить.';

export function stepFromPath(path: string): AuthStep {
  const clean = path.replace(/\/+$/, '');
  if (clean === '/login') return 'login';
  if (clean === '/register') return 'register';
  return 'welcome';
}

export function hasExpired(iso: string | undefined | null, now: number): boolean {
  if (!iso) return false;
  const at = Date.parse(iso);
  return !Number.isNaN(at) && at <= now;
}

export function resendLabel(seconds: number): string {
  if (seconds <= 0) return 'Отправить код повторно';
  return `Отправить повторно через ${formatTime(seconds)}`;
}

export const STEP_TITLES: Record<AuthStep, string> = {
  welcome: 'Добро пожаловать!',
  login: 'С возвращением',
  register: 'Создать аккаунт',
  verify: 'Подтвердите почту',
  twoFactor: 'Подтвердите вход',
};
