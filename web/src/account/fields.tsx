import { useId, useState, type InputHTMLAttributes, type ReactNode } from 'react';
import { Eye, EyeOff } from 'lucide-react';

export function PasswordInput(props: Omit<InputHTMLAttributes<HTMLInputElement>, 'type'>) {
  const [shown, setShown] = useState(false);
  const label = shown ? 'Скрыть пароль' : 'Показать пароль';
  return (
    <span className="auth-password">
      <input {...props} type={shown ? 'text' : 'password'} />
      <button
        type="button"
        className="auth-password-toggle"
        aria-label={label}
        title={label}
        aria-pressed={shown}
        disabled={props.disabled}
        onClick={() => setShown((v) => !v)}
      >
        {shown ? <EyeOff size={17} aria-hidden="true" /> : <Eye size={17} aria-hidden="true" />}
      </button>
    </span>
  );
}

export function StepIndicator({ step }: { step: number }) {
  return (
    <div className="auth-steps">
      <span>{`Шаг ${step} из 3`}</span>
      <span className="auth-step-marks" aria-hidden="true">
        {[1, 2, 3].map((n) => (
          <i key={n} className={n <= step ? 'done' : undefined} />
        ))}
      </span>
    </div>
  );
}

export function Spinner() {
  return <span className="auth-spinner" aria-hidden="true" />;
}

/** A labelled form row; the label names only its own control. */
export function AuthField({ label, children }: { label: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="auth-field">
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}
