import { useCallback, useEffect, useRef, useState } from 'react';
import { Copy, ExternalLink } from 'lucide-react';
import { publicRequest } from '../public-profile/publicRequest';
import { PublicProfileView } from '../public-profile/PublicProfileView';
import { showNotice } from '../store';
import { ModalDialog } from '../tracks';
import { openProfileLink, profileLink } from './privacy';
import { SettingsToggle } from './rows';

interface Privacy {
  libraryPublic: boolean;
  playlistsPublic: boolean;
}

const read = (value: unknown): Privacy => {
  const v = (value ?? {}) as Partial<Privacy>;
  return { libraryPublic: v.libraryPublic === true, playlistsPublic: v.playlistsPublic === true };
};

const messageOf = (error: unknown) =>
  error instanceof Error && error.message ? error.message : 'Не удалось выполнить действие';

export function PrivacyDialog({
  token,
  accountNumber,
  onClose,
}: {
  token: string;
  accountNumber: string;
  onClose: () => void;
}) {
  const [saved, setSaved] = useState<Privacy | null>(null);
  const [edited, setEdited] = useState<Privacy | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [preview, setPreview] = useState<'desktop' | 'phone' | null>(null);
  const [previewPlaylist, setPreviewPlaylist] = useState<string | null>(null);
  const running = useRef<AbortController | null>(null);
  const link = profileLink(accountNumber);

  const load = useCallback(() => {
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    setError(null);
    publicRequest('/auth/me/privacy', { token, signal: controller.signal }).then(
      (value) => {
        if (controller.signal.aborted) return;
        setSaved(read(value));
        setEdited(read(value));
      },
      (e: unknown) => !controller.signal.aborted && setError(messageOf(e)),
    );
  }, [token]);

  useEffect(() => {
    load();
    return () => running.current?.abort();
  }, [load]);

  const changed =
    !!saved &&
    !!edited &&
    (saved.libraryPublic !== edited.libraryPublic || saved.playlistsPublic !== edited.playlistsPublic);

  const save = async () => {
    if (!edited || saving) return;
    setSaving(true);
    setError(null);
    try {
      const answer = read(await publicRequest('/auth/me/privacy', { token, method: 'PATCH', body: edited }));
      setSaved(answer);
      setEdited(answer);
      showNotice('Настройки публичного профиля сохранены');
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setSaving(false);
    }
  };

  const copy = () =>
    void (navigator.clipboard?.writeText(link) ?? Promise.reject(new Error())).then(
      () => showNotice('Ссылка на профиль скопирована'),
      () => showNotice('Не удалось скопировать ссылку'),
    );

  if (preview)
    return (
      <ModalDialog
        title="Предпросмотр публичного профиля"
        wide
        onClose={onClose}
        className="settings-dialog privacy-preview"
      >
        <div className="settings-section">
          <div className="settings-actions">
            <button type="button" className="secondary-button" onClick={() => setPreview(null)}>
              К настройкам
            </button>
            <span className="settings-hint">Так профиль выглядит для посетителя.</span>
          </div>
          <div className="segmented" role="group" aria-label="Размер предпросмотра">
            {(
              [
                ['desktop', 'Компьютер'],
                ['phone', 'Телефон'],
              ] as const
            ).map(([size, label]) => (
              <button
                key={size}
                type="button"
                className={preview === size ? 'selected' : undefined}
                aria-pressed={preview === size}
                onClick={() => setPreview(size)}
              >
                {label}
              </button>
            ))}
          </div>
          <div className={preview === 'phone' ? 'preview-frame phone' : 'preview-frame'}>
            <PublicProfileView
              key={preview}
              account={accountNumber}
              preview
              mobile={preview === 'phone'}
              token={token}
              playlistId={previewPlaylist}
              onNavigate={setPreviewPlaylist}
            />
          </div>
        </div>
      </ModalDialog>
    );

  return (
    <ModalDialog title="Публичный профиль" busy={saving} onClose={onClose} className="settings-dialog">
      <div className="settings-section">
        <p className="settings-hint">
          Аватар, баннер, имя, никнейм, номер аккаунта и дата регистрации доступны по ссылке. Выберите, какую музыку
          смогут видеть посетители.
        </p>
        <div className="settings-row static">
          <span className="settings-row-text">
            <span className="settings-row-title">Ссылка на профиль</span>
            <a
              className="settings-row-sub profile-link"
              href={link}
              target="_blank"
              rel="noopener noreferrer"
              onClick={(e) => {
                e.preventDefault();
                openProfileLink(link);
              }}
            >
              {link.replace(/^[a-z]+:\/\//i, '')}
              <ExternalLink size={12} aria-hidden="true" />
            </a>
          </span>
          <button type="button" className="icon-button" aria-label="Скопировать ссылку на профиль" onClick={copy}>
            <Copy size={16} aria-hidden="true" />
          </button>
        </div>
        {!saved && !error && <p className="settings-hint">Загрузка настроек…</p>}
        {edited && (
          <>
            <h3>Конфиденциальность музыки</h3>
            <div className="settings-group">
              <SettingsToggle
                title="Показывать мою библиотеку"
                subtitle="Все треки, понравившиеся и TXT"
                checked={edited.libraryPublic}
                onChange={(v) => setEdited({ ...edited, libraryPublic: v })}
              />
              <SettingsToggle
                title="Показывать мои плейлисты"
                subtitle="Все плейлисты и их содержимое, включая импортированные"
                checked={edited.playlistsPublic}
                onChange={(v) => setEdited({ ...edited, playlistsPublic: v })}
              />
            </div>
            <p className="settings-hint">
              {changed
                ? 'Сохраните изменения, чтобы обновить публичную страницу и предпросмотр.'
                : 'Выключенные разделы видны только вам. Музыка по умолчанию закрыта.'}
            </p>
            <div className="settings-actions">
              <button
                type="button"
                className="primary-button"
                disabled={!changed || saving}
                onClick={() => void save()}
              >
                {saving ? 'Сохранение…' : 'Сохранить настройки'}
              </button>
              <button
                type="button"
                className="secondary-button"
                disabled={changed || saving}
                onClick={() => setPreview('desktop')}
              >
                Предпросмотр профиля
              </button>
            </div>
          </>
        )}
        {error && (
          <p className="form-error" role="alert">
            {error}{' '}
            {!saved && (
              <button type="button" className="text-button" onClick={load}>
                Повторить
              </button>
            )}
          </p>
        )}
      </div>
    </ModalDialog>
  );
}
