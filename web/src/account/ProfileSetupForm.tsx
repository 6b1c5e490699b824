import { useEffect, useRef, useState, type FormEvent } from 'react';
import { ApiError } from '../api/client';
import * as api from '../api/endpoints';
import type { User } from '../api/types';
import { isProfileIncomplete } from '../search-model';
import { completeSignIn, signOut } from '../session/session';
import { appStore } from '../store';
import { AuthField, Spinner, StepIndicator } from './fields';
import { DEFAULT_LYRICS_PROVIDER, lyricsSourceOptions, normalizeLyricsProvider } from './lyricsProviders';
import './account.css';
import { FormBox } from '../frame';

export const PROFILE_DRAFT_PREFIX = 'zvk.web.design.auth.profile-draft.';
export const USERNAME_PATTERN = /^[A-Za-z0-9_]{3,24}$/;

export interface ProfileDraft {
  displayName: string;
  username: string;
  preferredLyricsProvider: string;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function initialProfileValues(user: User, stored: string | null | undefined): ProfileDraft {
  if (stored) {
    try {
      const value = JSON.parse(stored) as Partial<Record<keyof ProfileDraft, unknown>> | null;
      if (value && typeof value.displayName === 'string' && typeof value.username === 'string') {
        return {
          displayName: value.displayName.slice(0, 60),
          username: value.username.slice(0, 24),
          preferredLyricsProvider: normalizeLyricsProvider(value.preferredLyricsProvider ?? DEFAULT_LYRICS_PROVIDER),
        };
      }
    } catch {
      // A broken draft falls back to the account's own values.
    }
  }
  return {
    displayName: typeof user.displayName === 'string' ? user.displayName : '',
    username: typeof user.username === 'string' ? user.username : '',
    preferredLyricsProvider: DEFAULT_LYRICS_PROVIDER,
  };
}

/** The local check before the request; null when the values may be sent. */
export function profileProblem(values: ProfileDraft): string | null {
  const name = values.displayName.trim();
  if (name.length < 1 || name.length > 60) return 'Введите имя: от 1 до 60 символов';
  if (!USERNAME_PATTERN.test(values.username.trim()))
    return 'Имя пользователя: 3–24 символа, латинские буквы, цифры и _';
  return null;
}

export function ProfileSetupForm({ user }: { user: User }) {
  const draftKey = PROFILE_DRAFT_PREFIX + user.id;
  const [values, setValues] = useState<ProfileDraft>(() => initialProfileValues(user, storage()?.getItem(draftKey)));
  const [draftFailed, setDraftFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [expired, setExpired] = useState(false);
  const [error, setError] = useState('');
  const busyRef = useRef(false);
  const nameRef = useRef<HTMLInputElement>(null);

  useEffect(() => nameRef.current?.focus(), []);

  const edit = (patch: Partial<ProfileDraft>) => {
    const next = { ...values, ...patch };
    setValues(next);
    try {
      const store = storage();
      if (!store) throw new Error('no storage');
      store.setItem(draftKey, JSON.stringify(next));
      setDraftFailed(false);
    } catch {
      setDraftFailed(true);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busyRef.current || expired) return;
    const problem = profileProblem(values);
    if (problem) {
      setError(problem);
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setError('');
    try {
      const provider = normalizeLyricsProvider(values.preferredLyricsProvider);
      const answer = await api.updateCurrentUser({
        displayName: values.displayName.trim(),
        username: values.username.trim(),
        preferredLyricsProvider: provider,
      });
      if (isProfileIncomplete(answer)) throw new Error('Профиль не завершён. Проверьте данные и попробуйте снова.');
      const current = appStore.getState().session;
      if (!current || current.user.id !== user.id) throw new Error('Войдите в аккаунт снова');
      await completeSignIn({ ...current, user: { ...current.user, ...answer } });
      try {
        storage()?.removeItem(draftKey);
      } catch {
        // The draft is only a convenience.
      }
    } catch (err) {
      if (err instanceof ApiError && err.status === 401) {
        setExpired(true);
        setError('Сессия истекла. Войдите с почтой и паролем — подтверждать почту заново не нужно.');
      } else {
        setError(err instanceof Error && err.message ? err.message : 'Не удалось сохранить профиль');
      }
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const leave = async () => {
    try {
      await signOut();
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : 'Не удалось выйти');
    }
  };

  const locked = busy || expired;
  const chosen = lyricsSourceOptions.find((o) => o.value === values.preferredLyricsProvider);
  return (
    <section className="auth-card embedded" aria-labelledby="profile-title">
      <StepIndicator step={3} />
      <h2 id="profile-title">Ваш профиль</h2>
      <p className="auth-hint">Почта подтверждена. Осталось заполнить данные.</p>
      <FormBox className="auth-form" onSubmit={submit}>
        <AuthField label="Ваше имя">
          {(id) => (
            <input
              id={id}
              ref={nameRef}
              maxLength={60}
              required
              autoComplete="name"
              value={values.displayName}
              disabled={locked}
              onChange={(e) => edit({ displayName: e.target.value })}
            />
          )}
        </AuthField>
        <AuthField label="Имя пользователя">
          {(id) => (
            <input
              id={id}
              minLength={3}
              maxLength={24}
              pattern="[A-Za-z0-9_]{3,24}"
              autoComplete="username"
              value={values.username}
              disabled={locked}
              onChange={(e) => edit({ username: e.target.value })}
            />
          )}
        </AuthField>
        <p className="auth-hint">3–24 символа: латинские буквы, цифры и _</p>
        <AuthField label="Провайдер текстов песен">
          {(id) => (
            <select
              id={id}
              value={values.preferredLyricsProvider}
              disabled={locked}
              onChange={(e) => edit({ preferredLyricsProvider: e.target.value })}
            >
              {lyricsSourceOptions.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.title}
                </option>
              ))}
            </select>
          )}
        </AuthField>
        {chosen && <p className="auth-hint">{chosen.subtitle}</p>}
        {draftFailed && (
          <p className="auth-hint">
            Не удалось сохранить черновик на устройстве. Завершите настройку, чтобы сохранить данные на сервере.
          </p>
        )}
        {error && (
          <p className="auth-error" role="alert">
            {error}
          </p>
        )}
        <button
          type="submit"
          className="auth-primary"
          disabled={locked || !values.displayName.trim() || !values.username.trim()}
        >
          {busy && <Spinner />}
          Готово
        </button>
        <button type="button" className="auth-link" onClick={() => void leave()}>
          {expired ? 'Войти снова' : 'Выйти из аккаунта'}
        </button>
      </FormBox>
    </section>
  );
}
