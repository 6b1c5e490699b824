import { useId, useState } from 'react';
import type { User } from '../api/types';
import { PasswordInput } from '../account';
import { authenticatorCodeProblem } from './logic';
import { fail } from './useRunner';

export interface Confirm {
  twoFactor: boolean;
  password: string;
  setPassword: (v: string) => void;
  method: 'totp' | 'recovery';
  setMethod: (v: 'totp' | 'recovery') => void;
  code: string;
  setCode: (v: string) => void;
  /**
   * The request fields: the password, and the method and code while two-factor protection is on.
   * Fails on a malformed authenticator code, so no request goes out with it.
   */
  body: () => { currentPassword: string; method?: string; code?: string };
  reset: () => void;
}

export function useConfirm(user: User): Confirm {
  const twoFactor = user.twoFactorEnabled === true;
  const [password, setPassword] = useState('');
  const [method, setMethodState] = useState<'totp' | 'recovery'>('totp');
  const [code, setCode] = useState('');
  return {
    twoFactor,
    password,
    setPassword,
    method,
    setMethod: (v) => {
      setMethodState(v);
      setCode('');
    },
    code,
    setCode,
    body: () => {
      if (!twoFactor) return { currentPassword: password };
      const problem = method === 'totp' ? authenticatorCodeProblem(code) : null;
      if (problem) fail(problem);
      return { currentPassword: password, method, code: code.trim() };
    },
    reset: () => {
      setPassword('');
      setCode('');
    },
  };
}

export function ConfirmFields({ confirm }: { confirm: Confirm }) {
  const methodId = useId();
  return (
    <>
      <label className="settings-field">
        Текущий пароль
        <PasswordInput
          value={confirm.password}
          required
          autoComplete="current-password"
          onChange={(e) => confirm.setPassword(e.target.value)}
        />
      </label>
      {confirm.twoFactor && (
        <>
          <div className="settings-field">
            <label htmlFor={methodId}>Способ подтверждения</label>
            <select
              id={methodId}
              value={confirm.method}
              onChange={(e) => confirm.setMethod(e.target.value as 'totp' | 'recovery')}
            >
              <option value="totp">Код из приложения</option>
              <option value="recovery">Резервный код</option>
            </select>
          </div>
          <label className="settings-field">
            {confirm.method === 'totp' ? 'Код из приложения (6 цифр)' : 'Резервный код'}
            <input
              value={confirm.code}
              required
              inputMode={confirm.method === 'totp' ? 'numeric' : 'text'}
              pattern={confirm.method === 'totp' ? '\\d{6}' : undefined}
              maxLength={confirm.method === 'totp' ? 6 : 32}
              autoComplete="one-time-code"
              onChange={(e) => confirm.setCode(e.target.value)}
            />
          </label>
        </>
      )}
    </>
  );
}
