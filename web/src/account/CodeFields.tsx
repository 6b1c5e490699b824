// The one-time code of a registration or a sign-in, or a recovery code instead.
import { AuthField } from './fields';
import { codeDigits, formatRecoveryCode, mergeRecoveryInput } from './recovery';
import type { AuthFlow } from './useAuthFlow';

export function CodeFields({ flow }: { flow: AuthFlow }) {
  const { step, recovery, code, setCode, busy, registrationExpired, challengeExpired } = flow;
  return (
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
  );
}
