import { useRef, useState, type ChangeEvent } from 'react';
import * as api from '../api';
import { showNotice } from '../store';
import { Banner } from './Banner';
import { bannerPosition, imageProblem, IMAGE_TYPES } from './logic';
import { UserIdentity } from './rows';
import type { SectionProps } from './sections';
import { updateSessionUser } from './sessionUser';
import { fail } from './useRunner';

interface BannerEdit {
  url: string;
  data: { base64: string; type: string } | null;
  x: number;
  y: number;
}

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error('Не удалось прочитать изображение'));
    reader.readAsDataURL(file);
  });
}

export function AppearanceSection({ user, runner, onAccount }: SectionProps & { onAccount: () => void }) {
  const input = useRef<HTMLInputElement>(null);
  const target = useRef<'avatar' | 'banner'>('avatar');
  const [edit, setEdit] = useState<BannerEdit | null>(null);

  const pick = (which: 'avatar' | 'banner') => {
    target.current = which;
    input.current?.click();
  };

  const picked = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    const which = target.current;
    void runner.run(async () => {
      const problem = imageProblem(file);
      if (problem) fail(problem);
      const url = await readDataUrl(file);
      const data = { base64: url.slice(url.indexOf(',') + 1), type: file.type };
      if (which === 'banner') {
        setEdit({ url, data, x: 0.5, y: 0.5 });
        return;
      }
      updateSessionUser(await api.uploadCurrentUserAvatar({ dataBase64: data.base64, mimeType: data.type }));
      showNotice('Аватар обновлён');
    });
  };

  const saveBanner = (current: BannerEdit) =>
    runner.run(async () => {
      const positions = { bannerPositionX: current.x, bannerPositionY: current.y };
      const user = current.data
        ? await api.uploadCurrentUserBanner({
            dataBase64: current.data.base64,
            mimeType: current.data.type,
            ...positions,
          })
        : await api.updateCurrentUser(positions);
      updateSessionUser(user);
      setEdit(null);
      showNotice('Баннер сохранён');
    });

  const save = (changes: Record<string, unknown>) =>
    runner.run(async () => updateSessionUser(await api.updateCurrentUser(changes)));

  const bannerUrl = typeof user.bannerUrl === 'string' ? user.bannerUrl : null;
  return (
    <div className="settings-section appearance">
      <input ref={input} type="file" hidden accept={IMAGE_TYPES.join(',')} data-image-input onChange={picked} />
      <Banner
        url={edit ? edit.url : bannerUrl}
        x={edit ? edit.x : bannerPosition(user.bannerPositionX)}
        y={edit ? edit.y : bannerPosition(user.bannerPositionY)}
        label="Предпросмотр баннера"
      />
      <UserIdentity user={user} className="appearance-identity" />
      {edit ? (
        <div className="settings-group">
          <p className="settings-hint">Выберите видимую часть баннера. Результат показан выше.</p>
          {(['x', 'y'] as const).map((axis) => (
            <label key={axis} className="settings-field">
              {axis === 'x' ? 'По горизонтали' : 'По вертикали'}
              <input
                type="range"
                min={0}
                max={1}
                step={0.01}
                value={edit[axis]}
                onChange={(e) => setEdit({ ...edit, [axis]: Number(e.target.value) })}
              />
            </label>
          ))}
          <div className="settings-actions">
            <button type="button" className="primary-button" onClick={() => void saveBanner(edit)}>
              Сохранить баннер
            </button>
            <button type="button" className="secondary-button" onClick={() => setEdit(null)}>
              Отмена
            </button>
          </div>
        </div>
      ) : (
        <div className="settings-group">
          <div className="settings-row static">
            <span className="settings-row-text">
              <span className="settings-row-title">Аватар</span>
              <span className="settings-row-sub">Ваше фото в профиле и боковой панели</span>
            </span>
            <button type="button" className="secondary-button" onClick={() => pick('avatar')}>
              Загрузить аватар
            </button>
            {user.avatarUrl && (
              <button type="button" className="text-button" onClick={() => void save({ avatarUrl: null })}>
                Удалить аватар
              </button>
            )}
          </div>
          <div className="settings-row static">
            <span className="settings-row-text">
              <span className="settings-row-title">Баннер</span>
              <span className="settings-row-sub">PNG, JPEG или WebP · до 10 МБ</span>
            </span>
            <button type="button" className="secondary-button" onClick={() => pick('banner')}>
              Загрузить баннер
            </button>
            {bannerUrl && (
              <>
                <button
                  type="button"
                  className="text-button"
                  onClick={() =>
                    setEdit({
                      url: bannerUrl,
                      data: null,
                      x: bannerPosition(user.bannerPositionX),
                      y: bannerPosition(user.bannerPositionY),
                    })
                  }
                >
                  Положение
                </button>
                <button
                  type="button"
                  className="text-button"
                  onClick={() => void save({ bannerUrl: null, bannerPositionX: 0.5, bannerPositionY: 0.5 })}
                >
                  Удалить баннер
                </button>
              </>
            )}
          </div>
          <button type="button" className="auth-link" onClick={onAccount}>
            Редактировать имя и никнейм
          </button>
        </div>
      )}
    </div>
  );
}
