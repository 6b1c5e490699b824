// The address and password fields of signing in and of registering.
import { AuthField, PasswordInput } from './fields';
import type { AuthFlow } from './useAuthFlow';
import { isValidPassword } from './validators';

export function CredentialsFields({ flow }: { flow: AuthFlow }) {
  const { step, email, setEmail, password, setPassword, confirm, setConfirm, busy, setTaken, emailRef } = flow;
  const passwordOk = isValidPassword(password);
  return (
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
          <p className="auth-hint">{passwordOk ? 'Пароль подходит' : 'От 8 символов, буквы и цифры, без пробелов'}</p>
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
  );
}
