import { useEffect, useState } from 'react';
import {
  AudioLines,
  BarChart3,
  Gamepad2,
  Globe,
  Image as ImageIcon,
  LogOut,
  Mic2,
  Moon,
  Shield,
  SlidersHorizontal,
  Trash2,
  UserRound,
  Volume2,
} from 'lucide-react';
import * as api from '../api';
import { lyricsSourceOptions } from '../account';
import { isDesktopShell } from '../frame';
import { lyricsOptionOf } from '../lyrics/sources';
import { appStore, setAppState, updateSettings } from '../store';
import { PageHeading } from '../tracks';
import { AutostartToggle } from './AutostartToggle';
import { Banner } from './Banner';
import { PrivacyDialog } from './PrivacyDialog';
import { bannerPosition } from './logic';
import { SettingsRow, SettingsSelect, SettingsToggle, UserIdentity } from './rows';
import { SettingsSectionDialog, type Section } from './SettingsSectionDialog';
import { updateSessionUser } from './sessionUser';
import './settings.css';

/** The signed-in user fetched afresh whenever the page opens for them; a failure keeps what is shown. */
function useFreshUser(userId: string | undefined) {
  useEffect(() => {
    if (!userId) return;
    api.getCurrentUser().then(
      (user) => user && updateSessionUser(user),
      () => undefined,
    );
  }, [userId]);
}

function PublicProfileRow({ token, accountNumber }: { token: string; accountNumber: string }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <SettingsRow
        icon={Globe}
        title="Публичный профиль"
        subtitle="Конфиденциальность, ссылка и предпросмотр"
        onClick={() => setOpen(true)}
      />
      {open && <PrivacyDialog key={token} token={token} accountNumber={accountNumber} onClose={() => setOpen(false)} />}
    </>
  );
}

export function SettingsPage() {
  const user = appStore((s) => s.session?.user ?? null);
  const token = appStore((s) => s.session?.token ?? '');
  const settings = appStore((s) => s.settings);
  const [section, setSection] = useState<Section | null>(null);
  useFreshUser(user?.id);
  if (!user) return null;

  const lyricsTitle = lyricsSourceOptions.find((o) => o.value === lyricsOptionOf(user))?.title ?? 'Авто';
  return (
    <div className="settings-page">
      <PageHeading title="Профиль" />
      <section className="settings-hero">
        <Banner
          url={user.bannerUrl ?? null}
          x={bannerPosition(user.bannerPositionX)}
          y={bannerPosition(user.bannerPositionY)}
        />
        <button type="button" className="secondary-button settings-hero-style" onClick={() => setSection('appearance')}>
          Оформление
        </button>
        <UserIdentity user={user} className="settings-hero-identity" />
      </section>

      <h2 className="settings-group-title">Общее</h2>
      <div className="settings-group">
        <SettingsRow
          icon={BarChart3}
          title="Статистика"
          subtitle="Время прослушивания и треки"
          onClick={() => setSection('statistics')}
        />
        {isDesktopShell && (
          <SettingsRow
            icon={Gamepad2}
            title="Discord"
            subtitle={settings.discordEnabled ? 'Показ трека включён' : 'Показ трека в статусе'}
            onClick={() => setSection('discord')}
          />
        )}
        <PublicProfileRow token={token} accountNumber={String(user.accountNumber ?? '')} />
      </div>

      <h2 className="settings-group-title">Аккаунт</h2>
      <div className="settings-group">
        <SettingsRow
          icon={UserRound}
          title="Личные данные"
          subtitle="Имя, никнейм и информация о профиле"
          onClick={() => setSection('account')}
        />
        <SettingsRow
          icon={ImageIcon}
          title="Внешний вид"
          subtitle="Аватар, баннер и его положение"
          onClick={() => setSection('appearance')}
        />
        <SettingsRow
          icon={Shield}
          title="Безопасность"
          subtitle={user.twoFactorEnabled ? 'Двухфакторная защита включена' : 'Пароль и двухфакторная защита'}
          onClick={() => setSection('security')}
        />
      </div>

      <h2 className="settings-group-title">Воспроизведение</h2>
      <div className="settings-group">
        <SettingsRow
          icon={Volume2}
          title="Диапазон громкости"
          subtitle={`${Math.round(settings.volumeGain * 100)}% исходной громкости`}
          onClick={() => setSection('volume')}
        />
        {isDesktopShell && (
          <SettingsRow
            icon={SlidersHorizontal}
            title="Эквалайзер"
            subtitle={settings.eqEnabled ? settings.preset : '10 полос · выключен'}
            onClick={() => setAppState({ modal: 'eq' })}
          />
        )}
        <SettingsRow
          icon={Moon}
          title="Таймер сна"
          subtitle="Остановить музыку в нужный момент"
          onClick={() => setAppState({ modal: 'sleep' })}
        />
        <SettingsRow icon={Mic2} title="Источник текстов" subtitle={lyricsTitle} onClick={() => setSection('lyrics')} />
        <SettingsToggle
          icon={AudioLines}
          title="Показывать источник текста"
          subtitle="Название сервиса под текстом песни"
          checked={settings.lyricsSource}
          onChange={(v) => updateSettings({ lyricsSource: v })}
        />
        {isDesktopShell && (
          <>
            <AutostartToggle />
            <SettingsToggle
              title="Плавный переход"
              subtitle="Наложение треков на 4 секунды. Между двумя DRM-треками — обычное переключение."
              checked={settings.crossfade}
              onChange={(v) => updateSettings({ crossfade: v })}
            />
            <SettingsToggle
              title="Автовыравнивание громкости"
              subtitle="Выравнивает тихие и громкие треки. Не применяется к Widevine."
              checked={settings.autoVolume}
              onChange={(v) => updateSettings({ autoVolume: v })}
            />
            <SettingsToggle
              title="Обновлять ссылку на поток"
              subtitle="Автоматически для каждого трека"
              checked={settings.refreshStream}
              onChange={(v) => updateSettings({ refreshStream: v })}
            />
          </>
        )}
        <SettingsSelect
          title="Дизайн экрана текста"
          subtitle="Относится только к тексту на весь экран"
          value={settings.lyricsTheme}
          options={[
            { value: 'cover', label: 'В цветах обложки' },
            { value: 'app', label: 'В цветах приложения' },
          ]}
          onChange={(v) => updateSettings({ lyricsTheme: v })}
        />
      </div>

      <div className="settings-group">
        <SettingsRow icon={LogOut} title="Выйти из аккаунта" onClick={() => setSection('logout')} />
        <SettingsRow icon={Trash2} title="Удалить аккаунт" danger onClick={() => setSection('delete')} />
      </div>

      {section && (
        <SettingsSectionDialog
          key={section}
          section={section}
          user={user}
          onSection={setSection}
          onClose={() => setSection(null)}
        />
      )}
    </div>
  );
}
