import { type ReactNode } from 'react';
import { ArrowLeft, KeyRound, Mail, ShieldCheck, Sparkles, X } from 'lucide-react';
import { KEYRING_WAITING, useKeyringWaiting } from '../frame/keyring';
import { secondsUntil } from '../search-model';
import { resendLabel, STEP_TITLES } from './authSteps';
import { CodeFields } from './CodeFields';
import { CredentialsFields } from './CredentialsFields';
import { Spinner, StepIndicator } from './fields';
import { useAuthFlow } from './useAuthFlow';
import './account.css';
import { FormBox } from '../frame';

export function AuthDialog({
  required = false,
  preserveRoute = false,
}: {
  required?: boolean;
  preserveRoute?: boolean;
}) {
  const flow = useAuthFlow({ required, preserveRoute });
  const keyringWaiting = useKeyringWaiting();
  const { step, email, password, confirm, setCode, recovery, setRecovery, error, setError, busy, taken } = flow;
  const { registration, pending, now, goTo, back, close, submit, resend, codeValid, expired } = flow;
  const title = pending ? 'Продолжаем вход' : STEP_TITLES[step];
  let submitDisabled = busy;
  if (!pending) {
    if (step === 'login') submitDisabled ||= !email || !password;
    if (step === 'register') submitDisabled ||= !email || !password || !confirm;
    if (step === 'verify' || step === 'twoFactor') submitDisabled ||= !codeValid || expired;
  }
  const submitLabel = pending || step === 'register' ? 'Продолжить' : step === 'verify' ? 'Подтвердить' : 'Войти';
  const resendSeconds = secondsUntil(registration?.resendAvailableAt ?? '', now);

  let intro: { icon: ReactNode; text: string } | null = null;
  if (step === 'welcome' && keyringWaiting) intro = { icon: <KeyRound size={18} />, text: KEYRING_WAITING };
  else if (step === 'welcome')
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
        <FormBox className="auth-form" onSubmit={submit}>
          {!pending && (step === 'login' || step === 'register') && <CredentialsFields flow={flow} />}
          {!pending && (step === 'verify' || step === 'twoFactor') && <CodeFields flow={flow} />}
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
        </FormBox>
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
