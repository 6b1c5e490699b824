// The sign-in dialog's state and steps: the fields, the service's answers, the clock of a
// code's validity, and one request at a time.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { ApiError } from '../api/client';
import * as api from '../api/endpoints';
import type { Session, TwoFactorChallenge, VerificationRecord } from '../api/types';
import { appPath, appUrl, errorText } from '../frame';
import { completeSignIn } from '../session/session';
import { setAppState } from '../store';
import { EMAIL_TAKEN_TEXT, hasExpired, stepFromPath, type AuthStep } from './authSteps';
import { formatRecoveryCode, isRecoveryCode } from './recovery';
import { isValidEmail, isValidPassword } from './validators';

export interface RegistrationChallenge extends VerificationRecord {
  email?: string;
}

export function useAuthFlow({ required, preserveRoute }: { required: boolean; preserveRoute: boolean }) {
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

  return {
    step,
    email,
    setEmail,
    password,
    setPassword,
    confirm,
    setConfirm,
    code,
    setCode,
    recovery,
    setRecovery,
    error,
    setError,
    busy,
    taken,
    setTaken,
    registration,
    pending,
    now,
    emailRef,
    goTo,
    back,
    close,
    submit,
    resend,
    codeValid,
    registrationExpired,
    challengeExpired,
    expired,
  };
}

export type AuthFlow = ReturnType<typeof useAuthFlow>;
