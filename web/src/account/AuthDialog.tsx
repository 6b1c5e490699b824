import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { ArrowLeft, KeyRound, Mail, ShieldCheck, Sparkles, X } from 'lucide-react';
import { ApiError } from '../api/client';
import * as api from '../api/endpoints';
import type { Session, TwoFactorChallenge, VerificationRecord } from '../api/types';
import { appPath, appUrl, errorText } from '../frame';
import { secondsUntil } from '../search-model';
import { completeSignIn } from '../session/session';
import { setAppState } from '../store';
import { AuthField, PasswordInput, Spinner, StepIndicator } from './fields';
import { codeDigits, formatRecoveryCode, isRecoveryCode, mergeRecoveryInput } from './recovery';
import { isValidEmail, isValidPassword } from './validators';
import './account.css';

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
  const m = Math.floor(seconds / 60);
  const s = String(seconds % 60).padStart(2, '0');
  return `Отправить повторно через ${m}:${s}`;
}

const TITLES: Record<AuthStep, string> = {
  welcome: 'Добро пожаловать!',
  login: 'С возвращением',
  register: 'Создать аккаунт',
  verify: 'Подтвердите почту',
  twoFactor: 'Подтвердите вход',
};

interface RegistrationChallenge extends VerificationRecord {
  email?: string;
}

export function AuthDialog({
  required = false,
  preserveRoute = false,
}: {
  required?: boolean;
  preserveRoute?: boolean;
}) {
  const [step, setStep] = useState<AuthStep>(() => stepFromPath(appPath()));
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [code, setCode] = useState('');
  const [recovery, setRecovery] = useState(false);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [taken, setTaken] = useState(false);
  const [registration, setRegistration] = useState<RegistrationChallenge | null>(null);
  const [challenge, setChallenge] = useState<TwoFactorChallenge | null>(null);
  const [pending, setPending] = useState<Session | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const busyRef = useRef(false);
  const emailRef = useRef<HTMLInputElement>(null);

  const clocked = step === 'verify' || step === 'twoFactor';
  useEffect(() => {
    if (!clocked) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [clocked]);

  useEffect(() => {
    const onPop = () => {
      setStep(stepFromPath(appPath()));
      setError('');
      setPassword('');
      setConfirm('');
    };
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, []);

  useEffect(() => {
    if (step === 'login' || step === 'register') emailRef.current?.focus();
  }, [step]);

  useEffect(() => {
    if (required) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const goTo = (next: AuthStep) => {
    if (busyRef.current || pending) return;
    if (!preserveRoute && (next === 'welcome' || next === 'login' || next === 'register')) {
      const path = next === 'welcome' ? 'auth' : next;
      window.history.pushState(null, '', appUrl(path));
    }
    setError('');
    setCode('');
    setPassword('');
    setConfirm('');
    setRecovery(false);
    setTaken(false);
    setStep(next);
  };

  const back = () => goTo(step === 'verify' ? 'register' : step === 'twoFactor' ? 'login' : 'welcome');

  const close = () => {
    if (busyRef.current || pending) return;
    setAppState({ modal: null });
  };

  const finish = async (session: Session) => {
    setPending(session);
    setPassword('');
    setConfirm('');
    setCode('');
    await completeSignIn(session);
    setPending(null);
  };

  const codeValid = step === 'twoFactor' && recovery ? isRecoveryCode(code) : /^\d{6}$/.test(code);
  const registrationExpired = step === 'verify' && hasExpired(registration?.expiresAt, now);
  const challengeExpired = step === 'twoFactor' && hasExpired(challenge?.expiresAt, now);
  const expired = registrationExpired || challengeExpired;

  const run = async () => {
    if (pending) {
      await completeSignIn(pending);
      setPending(null);
      return;
    }
    if (step === 'login' || step === 'register') {
      const address = email.trim();
      if (!isValidEmail(address)) throw new Error('Введите корректную почту');
      if (step === 'register') {
        if (!isValidPassword(password)) throw new Error('Пароль: от 8 символов, буквы и цифры, без пробелов');
        if (confirm !== password) throw new Error('Пароли не совпадают');
        let answer: RegistrationChallenge;
        try {
          answer = await api.register({ email: address, password });
        } catch (err) {
          if (err instanceof ApiError && err.status === 409) {
            setTaken(true);
            throw new Error(EMAIL_TAKEN_TEXT);
          }
          throw err;
        }
        setRegistration(answer);
        setNow(Date.now());
        setPassword('');
        setConfirm('');
        setCode('');
        setStep('verify');
        return;
      }
      const answer = await api.login({ login: address, password });
      if (answer && typeof answer === 'object' && 'requiresTwoFactor' in answer) {
        setChallenge(answer as TwoFactorChallenge);
        setPassword('');
        setCode('');
        setRecovery(false);
        setNow(Date.now());
        setStep('twoFactor');
        return;
      }
      await finish(answer as Session);
      return;
    }
    const clock = Date.now();
    if (step === 'verify') {
      if (hasExpired(registration?.expiresAt, clock)) throw new Error('Срок действия кода истёк. Запросите новый код.');
      if (!/^\d{6}$/.test(code) || !registration) return;
      await finish(await api.verifyEmail({ verificationId: registration.verificationId, code }));
      return;
    }
    if (step === 'twoFactor') {
      if (hasExpired(challenge?.expiresAt, clock)) throw new Error('Срок подтверждения истёк. Войдите снова.');
      if (!codeValid || !challenge) return;
      await finish(
        await api.verifyLoginTwoFactor({
          challengeId: challenge.challengeId,
          method: recovery ? 'recovery' : 'totp',
          code: recovery ? formatRecoveryCode(code) : code.trim(),
        }),
      );
    }
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    try {
      await run();
    } catch (err) {
      setError(errorText(err, 'Не удалось продолжить'));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const resend = async () => {
    if (busyRef.current || !registration) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    try {
      const answer = await api.resendVerificationCode({ verificationId: registration.verificationId });
      setRegistration(answer);
      setNow(Date.now());
      setCode('');
    } catch (err) {
      setError(errorText(err, 'Не удалось продолжить'));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const title = pending ? 'Продолжаем вход' : TITLES[step];
  let submitDisabled = busy;
  if (!pending) {
    if (step === 'login') submitDisabled ||= !email || !password;
    if (step === 'register') submitDisabled ||= !email || !password || !confirm;
    if (step === 'verify' || step === 'twoFactor') submitDisabled ||= !codeValid || expired;
  }
  const submitLabel = pending || step === 'register' ? 'Продолжить' : step === 'verify' ? 'Подтвердить' : 'Войти';
  const passwordOk = isValidPassword(password);
  const resendSeconds = secondsUntil(registration?.resendAvailableAt ?? '', now);

  let intro: { icon: ReactNode; text: string } | null = null;
  if (step === 'welcome')
    intro = { icon: <Sparkles size={18} />, text: 'Войдите в свой аккаунт или зарегистрируйтесь.' };
  else if (step === 'verify') {
    intro = { icon: <Mail size={18} />, text: `Введите код из письма на ${registration?.email || email.trim()}` };
  } else if (step === 'twoFactor') {
    intro = recovery
      ? { icon: <KeyRound size={18} />, text: 'Введите сохранённый резервный код' }
      : { icon: <ShieldCheck size={18} />, text: 'Введите код из приложения Authenticator' };
  }

  const card = (
    <section
      className={`auth-card${required ? ' embedded' : ''}`}
      role={required ? 'region' : 'dialog'}
      aria-modal={required ? undefined : true}
      aria-labelledby="auth-title"
    >
      <header className="auth-head">
        {step !== 'welcome' && !pending && (
          <button type="button" className="auth-back" onClick={back} disabled={busy}>
            <ArrowLeft size={16} aria-hidden="true" />
            Назад
          </button>
        )}
        {!required && (
          <button type="button" className="icon-button auth-close" aria-label="Закрыть" title="Закрыть" onClick={close}>
            <X size={18} aria-hidden="true" />
          </button>
        )}
      </header>
      {step === 'register' && !pending && <StepIndicator step={1} />}
      {step === 'verify' && !pending && <StepIndicator step={2} />}
      <h2 id="auth-title">{title}</h2>
      {intro && (
        <p className="auth-intro">
          {intro.icon}
          <span>{intro.text}</span>
        </p>
      )}
      {step === 'welcome' && !pending ? (
        <div className="auth-welcome">
          <button type="button" className="auth-primary" onClick={() => goTo('login')}>
            Войти
          </button>
          <button type="button" className="auth-secondary" onClick={() => goTo('register')}>
            Создать аккаунт
          </button>
        </div>
      ) : (
        <form className="auth-form" onSubmit={submit} noValidate>
          {!pending && (step === 'login' || step === 'register') && (
            <>
              <AuthField label="Почта">
                {(id) => (
                  <input
                    id={id}
                    ref={emailRef}
                    type="email"
                    autoComplete="email"
                    maxLength={254}
                    required
                    placeholder="name@example.com"
                    value={email}
                    disabled={busy}
                    onChange={(e) => {
                      setEmail(e.target.value);
                      setTaken(false);
                    }}
                  />
                )}
              </AuthField>
              <AuthField label="Пароль">
                {(id) => (
                  <PasswordInput
                    id={id}
                    autoComplete={step === 'register' ? 'new-password' : 'current-password'}
                    maxLength={128}
                    required
                    placeholder={step === 'register' ? 'Придумайте пароль' : 'Введите пароль'}
                    value={password}
                    disabled={busy}
                    onChange={(e) => setPassword(e.target.value)}
                  />
                )}
              </AuthField>
              {step === 'register' && (
                <>
                  <div className="auth-strength" aria-hidden="true">
                    <i
                      className={passwordOk ? 'ok' : undefined}
                      style={{ width: !password ? '0%' : passwordOk ? '100%' : '35%' }}
                    />
                  </div>
                  <p className="auth-hint">
                    {passwordOk ? 'Пароль подходит' : 'От 8 символов, буквы и цифры, без пробелов'}
                  </p>
                  <AuthField label="Подтвердите пароль">
                    {(id) => (
                      <PasswordInput
                        id={id}
                        autoComplete="new-password"
                        maxLength={128}
                        required
                        placeholder="Повторите пароль"
                        value={confirm}
                        disabled={busy}
                        onChange={(e) => setConfirm(e.target.value)}
                      />
                    )}
                  </AuthField>
                </>
              )}
            </>
          )}
          {!pending && (step === 'verify' || step === 'twoFactor') && (
            <>
              {step === 'twoFactor' && recovery ? (
                <AuthField label="Резервный код">
                  {(id) => (
                    <input
                      id={id}
                      autoComplete="off"
                      spellCheck={false}
                      placeholder="XXXXX-XXXXX-XXXXX-XXXXX"
                      value={formatRecoveryCode(code)}
                      disabled={busy}
                      onChange={(e) => setCode((prev) => mergeRecoveryInput(prev, e.target.value))}
                    />
                  )}
                </AuthField>
              ) : (
                <AuthField label="Код подтверждения">
                  {(id) => (
                    <input
                      id={id}
                      inputMode="numeric"
                      autoComplete="one-time-code"
                      maxLength={6}
                      pattern="\d{6}"
                      required
                      placeholder="000000"
                      value={code}
                      disabled={busy}
                      onChange={(e) => setCode(codeDigits(e.target.value))}
                    />
                  )}
                </AuthField>
              )}
              {registrationExpired && <p className="auth-status">Код истёк. Отправьте новый код.</p>}
              {challengeExpired && <p className="auth-status">Подтверждение истекло. Вернитесь ко входу.</p>}
            </>
          )}
          {error && (
            <p className="auth-error" role="alert">
              {error}
            </p>
          )}
          <button type="submit" className="auth-primary" disabled={submitDisabled}>
            {busy && <Spinner />}
            {submitLabel}
          </button>
          {!pending && step === 'verify' && (
            <button
              type="button"
              className="auth-link"
              disabled={busy || resendSeconds > 0}
              onClick={() => void resend()}
            >
              {resendLabel(resendSeconds)}
            </button>
          )}
          {!pending && step === 'twoFactor' && (
            <button
              type="button"
              className="auth-link"
              disabled={busy}
              onClick={() => {
                setRecovery((v) => !v);
                setCode('');
                setError('');
              }}
            >
              {recovery ? 'Использовать код из Authenticator' : 'Использовать резервный код'}
            </button>
          )}
          {!pending && step === 'register' && (
            <button type="button" className="auth-link" disabled={busy} onClick={() => goTo('login')}>
              {taken ? 'Войти и продолжить' : 'Уже есть аккаунт? Войти'}
            </button>
          )}
          {!pending && step === 'login' && (
            <button type="button" className="auth-link" disabled={busy} onClick={() => goTo('register')}>
              Нет аккаунта? Создать
            </button>
          )}
        </form>
      )}
    </section>
  );

  if (required) return card;
  return (
    <div className="auth-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      {card}
    </div>
  );
}
