// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/client';
import { appStore, initialState } from '../store';

const api = vi.hoisted(() => ({
  register: vi.fn(),
  login: vi.fn(),
  verifyEmail: vi.fn(),
  resendVerificationCode: vi.fn(),
  verifyLoginTwoFactor: vi.fn(),
  updateCurrentUser: vi.fn(),
}));
const session = vi.hoisted(() => ({
  completeSignIn: vi.fn(async () => undefined),
  signOut: vi.fn(async () => undefined),
}));
vi.mock('../api/endpoints', () => api);
vi.mock('../session/session', () => session);

const account = await import('./index');
const { AuthDialog, ProfileSetupForm } = account;

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('recovery codes', () => {
  it.each([
    ['abcde fgh-ijkl', 'ABCDE-FGHIJ-KL'],
    ['', ''],
    ['  -- ', ''],
    ['abcdefghjkmnpqrstuvw', 'ABCDE-FGHJK-MNPQR-STUVW'],
  ])('formats %j as %j', (input, expected) => {
    expect(account.formatRecoveryCode(input)).toBe(expected);
  });

  it.each<[string, boolean]>([
    ['ABCDE-FGHJK-MNPQR-STUVW', true],
    ['abcde fghjk mnpqr stuvw', true],
    ['ABCDE-FGHIJ-KL', false],
    ['ABCDE-FGHJK-MNPQR-STUV0', false],
    ['ABCDE-FGHJK-MNPQR-STUVI', false],
    ['ABCDE-FGHJK-MNPQR-STUVWX', false],
  ])('isRecoveryCode(%j) is %s', (code, valid) => {
    expect(account.isRecoveryCode(code)).toBe(valid);
  });

  it('refuses a 21st significant character and a longer copy of a whole code', () => {
    const whole = 'ABCDE-FGHJK-MNPQR-STUVW';
    expect(account.mergeRecoveryInput(whole, `${whole}X`)).toBe(whole);
    expect(account.mergeRecoveryInput(whole, `${whole} `)).toBe(whole);
    expect(account.mergeRecoveryInput('ABCDE-FGHJK-MNPQR-STUV', 'ABCDE-FGHJK-MNPQR-STUVW')).toBe(
      'ABCDE-FGHJK-MNPQR-STUVW',
    );
    expect(account.mergeRecoveryInput(whole, 'ABCDE-FGHJK-MNPQR-STUV')).toBe('ABCDE-FGHJK-MNPQR-STUV');
  });

  it('the code field keeps six digits', () => {
    expect(account.codeDigits('12a3-45 678')).toBe('123456');
  });
});

describe('small rules', () => {
  it.each([
    ['/login', 'login'],
    ['/register/', 'register'],
    ['/auth', 'welcome'],
    ['/library', 'welcome'],
  ])('step of %s', (path, step) => {
    expect(account.stepFromPath(path)).toBe(step);
  });

  it('expiry and the resend countdown', () => {
    const now = Date.parse('2026-01-01T00:00:00Z');
    expect(account.hasExpired('2026-01-01T00:00:00Z', now)).toBe(true);
    expect(account.hasExpired('2026-01-01T00:00:01Z', now)).toBe(false);
    expect(account.hasExpired('not a time', now)).toBe(false);
    expect(account.resendLabel(75)).toBe('Отправить повторно через 1:15');
    expect(account.resendLabel(9)).toBe('Отправить повторно через 0:09');
    expect(account.resendLabel(0)).toBe('Отправить код повторно');
  });

  it.each<[string, string, string | null]>([
    ['Мария', 'maria_1', null],
    ['  ', 'maria', 'Введите имя: от 1 до 60 символов'],
    ['x'.repeat(61), 'maria', 'Введите имя: от 1 до 60 символов'],
    ['Мария', 'ab', 'Имя пользователя: 3–24 символа, латинские буквы, цифры и _'],
    ['Мария', 'ma-ria', 'Имя пользователя: 3–24 символа, латинские буквы, цифры и _'],
    ['Мария', 'мария', 'Имя пользователя: 3–24 символа, латинские буквы, цифры и _'],
  ])('profile values %j / %j', (displayName, username, problem) => {
    expect(account.profileProblem({ displayName, username, preferredLyricsProvider: 'auto' })).toBe(problem);
  });

  it('initial profile values come from a valid draft, else the account', () => {
    const user = { id: 'u', displayName: 'Acc', username: null };
    expect(
      account.initialProfileValues(
        user,
        JSON.stringify({ displayName: 'D'.repeat(70), username: 'u'.repeat(30), preferredLyricsProvider: 'nope' }),
      ),
    ).toEqual({
      displayName: 'D'.repeat(60),
      username: 'u'.repeat(24),
      preferredLyricsProvider: 'lrclib',
    });
    expect(account.initialProfileValues(user, JSON.stringify({ displayName: 5 }))).toEqual({
      displayName: 'Acc',
      username: '',
      preferredLyricsProvider: 'auto',
    });
    // A draft saved without a source chose none: "auto", as for an account without one.
    expect(account.initialProfileValues(user, JSON.stringify({ displayName: 'D', username: 'u' }))).toMatchObject({
      preferredLyricsProvider: 'auto',
    });
    expect(account.initialProfileValues(user, '{')).toMatchObject({ displayName: 'Acc' });
  });
});

let container: HTMLElement;
let root: Root;

function render(node: React.ReactNode) {
  act(() => root.render(node));
}

const byText = (text: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as
    HTMLButtonElement | undefined;

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const field = (label: string) => {
  const tag = [...container.querySelectorAll('label')].find((l) => l.textContent === label);
  return document.getElementById(tag?.htmlFor ?? '') as HTMLInputElement;
};

async function flush() {
  await act(async () => {
    await Promise.resolve();
  });
}

describe('AuthDialog', () => {
  beforeEach(() => {
    vi.clearAllMocks();
    appStore.setState(initialState(), true);
    window.history.replaceState(null, '', '/register');
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    vi.useRealTimers();
  });

  async function registerUntilVerify(challenge: Record<string, string>) {
    api.register.mockResolvedValue(challenge);
    render(<AuthDialog required />);
    type(field('Почта'), 'new@zvk.test');
    type(field('Пароль'), 'secret123');
    type(field('Подтвердите пароль'), 'secret123');
    await act(async () => byText('Продолжить')!.click());
    await flush();
  }

  it('a password without a digit is refused and the strength bar stays at 35 %', async () => {
    render(<AuthDialog required />);
    type(field('Почта'), 'a@b.cd');
    type(field('Пароль'), 'abcdefgh');
    type(field('Подтвердите пароль'), 'abcdefgh');
    expect((container.querySelector('.auth-strength i') as HTMLElement).style.width).toBe('35%');
    await act(async () => byText('Продолжить')!.click());
    expect(container.querySelector('[role=alert]')?.textContent).toBe(
      'Пароль: от 8 символов, буквы и цифры, без пробелов',
    );
    expect(api.register).not.toHaveBeenCalled();
  });

  it('a 409 offers to sign in and continue', async () => {
    api.register.mockRejectedValue(new ApiError(409, 'CONFLICT', 'Email is already registered'));
    render(<AuthDialog required />);
    type(field('Почта'), 'demo@zvk.test');
    type(field('Пароль'), 'secret123');
    type(field('Подтвердите пароль'), 'secret123');
    await act(async () => byText('Продолжить')!.click());
    await flush();
    expect(container.querySelector('[role=alert]')?.textContent).toBe(account.EMAIL_TAKEN_TEXT);
    expect(byText('Войти и продолжить')).toBeDefined();
    await act(async () => byText('Войти и продолжить')!.click());
    expect(window.location.pathname).toBe('/login');
    expect(container.querySelector('h2')?.textContent).toBe('С возвращением');
  });

  it('the code field drops letters, and an expiring challenge disables the submit within a second', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const start = Date.parse('2026-03-01T10:00:00Z');
    vi.setSystemTime(start);
    await registerUntilVerify({
      verificationId: 'v1',
      email: 'new@zvk.test',
      expiresAt: new Date(start + 5000).toISOString(),
      resendAvailableAt: new Date(start + 65_000).toISOString(),
    });
    expect(container.querySelector('h2')?.textContent).toBe('Подтвердите почту');
    expect(container.textContent).toContain('Шаг 2 из 3');
    expect(byText('Отправить повторно через 1:05')!.disabled).toBe(true);
    type(field('Код подтверждения'), '12ab34x5678');
    expect(field('Код подтверждения').value).toBe('123456');
    const submit = byText('Подтвердить')!;
    expect(submit.disabled).toBe(false);
    act(() => vi.advanceTimersByTime(5000));
    expect(submit.disabled).toBe(true);
    expect(container.textContent).toContain('Код истёк. Отправьте новый код.');
    act(() => vi.advanceTimersByTime(60_000));
    expect(byText('Отправить код повторно')!.disabled).toBe(false);
  });

  it('two-factor with a recovery code sends it in groups', async () => {
    window.history.replaceState(null, '', '/login');
    api.login.mockResolvedValue({
      requiresTwoFactor: true,
      challengeId: 'c1',
      expiresAt: new Date(Date.now() + 60_000).toISOString(),
    });
    const signed = { token: 't', user: { id: 'u' } };
    api.verifyLoginTwoFactor.mockResolvedValue(signed);
    render(<AuthDialog required />);
    type(field('Почта'), 'two@zvk.test');
    type(field('Пароль'), 'secret123');
    await act(async () => byText('Войти')!.click());
    await flush();
    expect(container.querySelector('h2')?.textContent).toBe('Подтвердите вход');
    act(() => byText('Использовать резервный код')!.click());
    type(field('Резервный код'), 'abcdefghjkmnpqrstuvw');
    expect(field('Резервный код').value).toBe('ABCDE-FGHJK-MNPQR-STUVW');
    await act(async () => byText('Войти')!.click());
    await flush();
    expect(api.verifyLoginTwoFactor).toHaveBeenCalledWith({
      challengeId: 'c1',
      method: 'recovery',
      code: 'ABCDE-FGHJK-MNPQR-STUVW',
    });
    expect(session.completeSignIn).toHaveBeenCalledWith(signed);
  });

  it('a failed completion keeps the session pending and offers to continue', async () => {
    window.history.replaceState(null, '', '/login');
    const signed = { token: 't', user: { id: 'u' } };
    api.login.mockResolvedValue(signed);
    session.completeSignIn.mockRejectedValueOnce(new Error('Хранилище недоступно'));
    render(<AuthDialog required />);
    type(field('Почта'), 'a@zvk.test');
    type(field('Пароль'), 'secret123');
    await act(async () => byText('Войти')!.click());
    await flush();
    expect(container.querySelector('h2')?.textContent).toBe('Продолжаем вход');
    expect(container.querySelector('[role=alert]')?.textContent).toBe('Хранилище недоступно');
    expect(byText('Назад')).toBeUndefined();
    await act(async () => byText('Продолжить')!.click());
    await flush();
    expect(session.completeSignIn).toHaveBeenCalledTimes(2);
  });
});

describe('ProfileSetupForm', () => {
  beforeEach(() => {
    vi.clearAllMocks();
    localStorage.clear();
    appStore.setState({ ...initialState(), session: { token: 't', user: { id: 'u1' } } }, true);
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
  });

  it('keeps a draft, refuses a short user name before any request, then completes', async () => {
    render(<ProfileSetupForm user={{ id: 'u1' }} />);
    type(field('Ваше имя'), 'Мария');
    type(field('Имя пользователя'), 'ab');
    expect(JSON.parse(localStorage.getItem('zvk.web.design.auth.profile-draft.u1')!)).toMatchObject({
      displayName: 'Мария',
      username: 'ab',
    });
    await act(async () => byText('Готово')!.click());
    expect(container.querySelector('[role=alert]')?.textContent).toBe(
      'Имя пользователя: 3–24 символа, латинские буквы, цифры и _',
    );
    expect(api.updateCurrentUser).not.toHaveBeenCalled();

    type(field('Имя пользователя'), 'maria_m');
    api.updateCurrentUser.mockResolvedValue({
      id: 'u1',
      displayName: 'Мария',
      username: 'maria_m',
      profileCompleted: true,
    });
    await act(async () => byText('Готово')!.click());
    await flush();
    expect(api.updateCurrentUser).toHaveBeenCalledWith({
      displayName: 'Мария',
      username: 'maria_m',
      preferredLyricsProvider: 'auto',
    });
    expect(session.completeSignIn).toHaveBeenCalledWith({
      token: 't',
      user: expect.objectContaining({ username: 'maria_m' }),
    });
    expect(localStorage.getItem('zvk.web.design.auth.profile-draft.u1')).toBeNull();
  });

  it('a 401 locks the form and offers to sign in again', async () => {
    api.updateCurrentUser.mockRejectedValue(new ApiError(401, 'UNAUTHORIZED', 'Invalid or expired session'));
    render(<ProfileSetupForm user={{ id: 'u1', displayName: 'M', username: 'maria' }} />);
    await act(async () => byText('Готово')!.click());
    await flush();
    expect(container.querySelector('[role=alert]')?.textContent).toContain(
      'Сессия истекла. Войдите с почтой и паролем',
    );
    expect(field('Ваше имя').disabled).toBe(true);
    await act(async () => byText('Войти снова')!.click());
    expect(session.signOut).toHaveBeenCalled();
  });
});
