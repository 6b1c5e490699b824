import { useEffect, useState } from 'react';
import { ShieldCheck, ShieldAlert } from 'lucide-react';
import QRCode from 'qrcode';
import * as api from '../api';
import { PasswordInput } from '../account';
import { showNotice } from '../store';
import { ConfirmFields, useConfirm } from './ConfirmFields';
import { authenticatorCodeProblem, newPasswordProblem } from './logic';
import { SectionForm } from './rows';
import type { SectionProps } from './sections';
import { updateSessionUser } from './sessionUser';
import { fail } from './useRunner';

type Setup = { setupId: string; manualEntryKey: string; otpauthUri: string };

export interface SecurityState {
  /** While set, the dialog cannot be closed: the codes are shown once. */
  recoveryCodes: string[] | null;
  setRecoveryCodes: (codes: string[] | null) => void;
}

function copy(text: string, notice: string) {
  void navigator.clipboard?.writeText(text).then(
    () => showNotice(notice),
    () => undefined,
  );
}

function useQr(uri: string | null): { image: string | null; failed: boolean } {
  const [state, setState] = useState<{ uri: string | null; image: string | null }>({ uri: null, image: null });
  useEffect(() => {
    if (!uri) return;
    let live = true;
    QRCode.toDataURL(uri, { width: 224, margin: 4 }).then(
      (image) => live && setState({ uri, image }),
      () => live && setState({ uri, image: null }),
    );
    return () => {
      live = false;
    };
  }, [uri]);
  return { image: state.uri === uri ? state.image : null, failed: state.uri === uri && state.image === null };
}

function PasswordTab({ runner }: Pick<SectionProps, 'runner'>) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeated, setRepeated] = useState('');
  const submit = () =>
    runner.run(async () => {
      const problem = newPasswordProblem(next, repeated);
      if (problem) fail(problem);
      updateSessionUser(await api.updateCurrentUser({ currentPassword: current, newPassword: next }));
      setCurrent('');
      setNext('');
      setRepeated('');
      showNotice('Пароль изменён');
    });
  return (
    <SectionForm onSubmit={() => void submit()}>
      <label className="settings-field">
        Текущий пароль
        <PasswordInput value={current} required onChange={(e) => setCurrent(e.target.value)} />
      </label>
      <label className="settings-field">
        Новый пароль
        <PasswordInput value={next} required minLength={8} onChange={(e) => setNext(e.target.value)} />
      </label>
      <label className="settings-field">
        Повторите новый пароль
        <PasswordInput value={repeated} required onChange={(e) => setRepeated(e.target.value)} />
      </label>
      <p className="settings-hint">Не менее 8 символов, буквы и цифры, без пробелов.</p>
      <button type="submit" className="primary-button">
        Сменить пароль
      </button>
    </SectionForm>
  );
}

interface TwoFactorProps extends SectionProps {
  codes: SecurityState;
  setup: Setup | null;
  setSetup: (setup: Setup | null) => void;
}

function RecoveryCodes({ codes, close }: { codes: SecurityState; close: () => void }) {
  const [saved, setSaved] = useState(false);
  const list = codes.recoveryCodes ?? [];
  return (
    <div className="settings-section">
      <h3>Сохраните резервные коды</h3>
      <p className="settings-hint">
        Каждый код работает один раз. Они помогут войти, если приложение-аутентификатор недоступно. Храните их в
        безопасном месте.
      </p>
      <ul className="recovery-codes">
        {list.map((code) => (
          <li key={code}>
            <code>{code}</code>
          </li>
        ))}
      </ul>
      <button type="button" className="secondary-button" onClick={() => copy(list.join('\n'), 'Коды скопированы')}>
        Копировать коды
      </button>
      <label className="settings-check">
        <input type="checkbox" checked={saved} onChange={(e) => setSaved(e.target.checked)} />Я сохранил резервные коды
      </label>
      <button
        type="button"
        className="primary-button"
        disabled={!saved}
        onClick={() => {
          codes.setRecoveryCodes(null);
          close();
        }}
      >
        Готово
      </button>
    </div>
  );
}

function SetupStep({ runner, codes, setup, setSetup, reset }: TwoFactorProps & { setup: Setup; reset: () => void }) {
  const [code, setCode] = useState('');
  const qr = useQr(setup.otpauthUri);
  const confirm = () =>
    runner.run(async () => {
      const problem = authenticatorCodeProblem(code);
      if (problem) fail(problem);
      const answer = await api.confirmTwoFactorSetup({ setupId: setup.setupId, code: code.trim() });
      updateSessionUser(answer.user);
      codes.setRecoveryCodes(answer.recoveryCodes);
      setSetup(null);
      reset();
      setCode('');
    });
  return (
    <SectionForm onSubmit={() => void confirm()}>
      <h3>Добавьте ZVK в приложение-аутентификатор</h3>
      <p className="settings-hint">
        Отсканируйте QR-код или введите ключ вручную. Тип: по времени, 6 цифр, период 30 секунд.
      </p>
      {qr.image && (
        <img className="twofactor-qr" src={qr.image} alt="QR-код настройки двухфакторной защиты" width={224} />
      )}
      {qr.failed && <p className="form-error">QR-код недоступен. Используйте ключ вручную.</p>}
      <code className="twofactor-key" data-manual-key>
        {setup.manualEntryKey}
      </code>
      <button type="button" className="secondary-button" onClick={() => copy(setup.manualEntryKey, 'Ключ скопирован')}>
        Копировать ключ
      </button>
      <label className="settings-field">
        Код из приложения (6 цифр)
        <input
          value={code}
          inputMode="numeric"
          maxLength={6}
          autoComplete="one-time-code"
          onChange={(e) => setCode(e.target.value)}
        />
      </label>
      <div className="settings-actions">
        <button type="submit" className="primary-button">
          Подтвердить и включить
        </button>
        <button
          type="button"
          className="secondary-button"
          onClick={() => {
            setSetup(null);
            setCode('');
          }}
        >
          Начать заново
        </button>
      </div>
    </SectionForm>
  );
}

function TwoFactorTab(props: TwoFactorProps) {
  const { user, runner, close, codes, setup, setSetup } = props;
  const confirm = useConfirm(user);
  if (codes.recoveryCodes) return <RecoveryCodes codes={codes} close={close} />;
  if (setup) return <SetupStep {...props} setup={setup} reset={confirm.reset} />;
  const on = user.twoFactorEnabled === true;
  const submit = () =>
    runner.run(async () => {
      if (on) {
        await api.disableTwoFactor(confirm.body() as { currentPassword: string; method: string; code: string });
        updateSessionUser({ twoFactorEnabled: false });
        confirm.reset();
        showNotice('Двухфакторная защита отключена');
      } else {
        setSetup(await api.beginTwoFactorSetup({ currentPassword: confirm.password }));
      }
    });
  const Icon = on ? ShieldCheck : ShieldAlert;
  return (
    <SectionForm onSubmit={() => void submit()}>
      <div className="twofactor-status">
        <Icon size={22} aria-hidden="true" />
        <span>
          <strong>{on ? 'Защита активна' : 'Защитите свой аккаунт'}</strong>
          <span className="settings-row-sub">Google Authenticator или другое приложение с TOTP.</span>
        </span>
      </div>
      <ConfirmFields confirm={confirm} />
      <button type="submit" className={on ? 'danger-button' : 'primary-button'}>
        {on ? 'Отключить 2FA' : 'Настроить 2FA'}
      </button>
    </SectionForm>
  );
}

export function SecuritySection(props: SectionProps & { codes: SecurityState }) {
  const [tab, setTab] = useState<'password' | 'twofactor'>('password');
  const [setup, setSetup] = useState<Setup | null>(null);
  const locked = setup !== null || props.codes.recoveryCodes !== null;
  const choose = (next: 'password' | 'twofactor') => {
    setTab(next);
    props.runner.setError(null);
  };
  return (
    <div className="settings-section">
      <div className="segmented" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={tab === 'password'}
          className={tab === 'password' ? 'selected' : undefined}
          disabled={locked}
          onClick={() => choose('password')}
        >
          Сменить пароль
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={tab === 'twofactor'}
          className={tab === 'twofactor' ? 'selected' : undefined}
          onClick={() => choose('twofactor')}
        >
          Двухфакторная защита
        </button>
      </div>
      {tab === 'password' && !locked ? (
        <PasswordTab runner={props.runner} />
      ) : (
        <TwoFactorTab {...props} setup={setup} setSetup={setSetup} />
      )}
    </div>
  );
}
