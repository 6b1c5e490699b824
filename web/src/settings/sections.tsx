import { useState } from 'react';
import { Check } from 'lucide-react';
import * as api from '../api';
import type { User } from '../api/types';
import { lyricsSourceOptions } from '../account';
import { lyricsOptionOf } from '../lyrics/sources';
import { signOut } from '../session';
import { appStore, showNotice, updateSettings } from '../store';
import { formatJoinDate, parseVolumeGain, USERNAME_PATTERN, VOLUME_ERROR, VOLUME_OPTIONS } from './logic';
import { SectionForm } from './rows';
import { updateSessionUser } from './sessionUser';
import { ConfirmFields, useConfirm } from './ConfirmFields';
import { fail, type Runner } from './useRunner';

export interface SectionProps {
  user: User;
  runner: Runner;
  close: () => void;
}

export function AccountSection({ user, runner, close }: SectionProps) {
  const [displayName, setDisplayName] = useState(user.displayName ?? '');
  const [username, setUsername] = useState(user.username ?? '');
  const save = () =>
    runner.run(async () => {
      if (!displayName.trim()) fail('Введите имя');
      if (!USERNAME_PATTERN.test(username.trim())) fail('Имя пользователя: 3–24 символа, латинские буквы, цифры и _');
      updateSessionUser(await api.updateCurrentUser({ displayName: displayName.trim(), username: username.trim() }));
      showNotice('Профиль обновлён');
      close();
    });
  return (
    <div className="settings-section">
      <label className="settings-field">
        Отображаемое имя
        <input value={displayName} maxLength={80} required onChange={(e) => setDisplayName(e.target.value)} />
      </label>
      <label className="settings-field">
        Имя пользователя
        <input value={username} maxLength={24} required onChange={(e) => setUsername(e.target.value)} />
      </label>
      <p className="settings-hint">От 3 до 24 латинских букв, цифр или символов подчёркивания.</p>
      <dl className="settings-facts">
        <dt>Почта</dt>
        <dd>{user.email}</dd>
        <dt>Номер аккаунта</dt>
        <dd>{user.accountNumber}</dd>
        <dt>Дата регистрации</dt>
        <dd>{formatJoinDate(user.createdAt)}</dd>
      </dl>
      <button type="button" className="primary-button" onClick={() => void save()}>
        Сохранить изменения
      </button>
    </div>
  );
}

export function LyricsSection({ user, runner }: SectionProps) {
  const current = lyricsOptionOf(user);
  const choose = (value: string) =>
    runner.run(async () => {
      updateSessionUser(await api.updateCurrentUser({ preferredLyricsProvider: value }));
      showNotice('Источник текстов сохранён');
    });
  return (
    <div className="settings-section">
      <p className="settings-hint">
        Выберите источник и формат текста. В режиме «Авто» следующий сервис проверяется, если текст не найден.
      </p>
      <div className="settings-options">
        {lyricsSourceOptions.map((option) => (
          <button
            key={option.value}
            type="button"
            className={option.value === current ? 'settings-option selected' : 'settings-option'}
            aria-pressed={option.value === current}
            onClick={() => void choose(option.value)}
          >
            <span className="settings-row-text">
              <span className="settings-row-title">{option.title}</span>
              <span className="settings-row-sub">{option.subtitle}</span>
            </span>
            {option.value === current && <Check size={16} aria-hidden="true" />}
          </button>
        ))}
      </div>
    </div>
  );
}

export function VolumeSection({ runner, close }: SectionProps) {
  const gain = appStore((s) => s.settings.volumeGain);
  const [text, setText] = useState(String(gain).replace('.', ','));
  const selected = parseVolumeGain(text);
  const apply = () =>
    runner.run(async () => {
      const value = parseVolumeGain(text);
      if (value === null) fail(VOLUME_ERROR);
      updateSettings({ volumeGain: value });
      showNotice('Диапазон громкости сохранён');
      close();
    });
  return (
    <div className="settings-section">
      <p className="settings-hint">
        Ограничивает максимальную громкость. Ползунок плеера работает внутри выбранного диапазона.
      </p>
      <div className="settings-options">
        {VOLUME_OPTIONS.map((option) => (
          <button
            key={option.value}
            type="button"
            className={selected === option.value ? 'settings-option selected' : 'settings-option'}
            aria-pressed={selected === option.value}
            onClick={() => {
              updateSettings({ volumeGain: option.value });
              setText(String(option.value).replace('.', ','));
            }}
          >
            <span className="settings-row-text">
              <span className="settings-row-title">{option.title}</span>
              <span className="settings-row-sub">{option.subtitle}</span>
            </span>
            <span className="settings-option-value">{Math.round(option.value * 100)}%</span>
          </button>
        ))}
      </div>
      <SectionForm className="settings-inline" onSubmit={() => void apply()}>
        <label className="settings-field">
          Своё значение от 0,1 до 1
          <input value={text} inputMode="decimal" onChange={(e) => setText(e.target.value)} />
        </label>
        <button type="submit" className="primary-button">
          Применить
        </button>
      </SectionForm>
    </div>
  );
}

export function LogoutSection({ user, runner, close }: SectionProps) {
  return (
    <div className="settings-section">
      <p>{`Выйти из аккаунта @${user.username} на этом устройстве?`}</p>
      <div className="settings-actions">
        <button type="button" className="primary-button" onClick={() => void runner.run(signOut)}>
          Выйти из аккаунта
        </button>
        <button type="button" className="secondary-button" onClick={close}>
          Отмена
        </button>
      </div>
    </div>
  );
}

export function DeleteSection({ user, runner }: SectionProps) {
  const confirm = useConfirm(user);
  const [ticked, setTicked] = useState(false);
  const submit = () =>
    runner.run(async () => {
      if (!ticked) fail('Подтвердите удаление');
      await api.deleteCurrentUserAccount(confirm.body());
      await signOut();
      showNotice('Аккаунт удалён');
    });
  return (
    <SectionForm onSubmit={() => void submit()}>
      <p className="settings-warning">Аккаунт и связанные с ним данные будут удалены без возможности восстановления.</p>
      <ConfirmFields confirm={confirm} />
      <label className="settings-check">
        <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.target.checked)} />Я понимаю последствия и
        подтверждаю удаление аккаунта
      </label>
      <button type="submit" className="danger-button" disabled={!ticked}>
        Удалить аккаунт навсегда
      </button>
    </SectionForm>
  );
}
