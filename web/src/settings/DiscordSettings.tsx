import { useEffect, useState } from 'react';
import { discordStatus, onDiscordStatus, type DiscordStatus } from '../discord';
import { appStore, updateSettings } from '../store';
import { DISCORD_STATUS_TEXT } from './logic';
import { SettingsSelect, SettingsToggle } from './rows';

type Switch = 'discordCover' | 'discordProgress' | 'discordProvider' | 'discordHideLocal';

const SWITCHES: [Switch, string, string][] = [
  ['discordCover', 'Обложка', 'Если обложку получить не удалось, показывается серый фон'],
  [
    'discordProgress',
    'Прогресс трека',
    'Полоса и время воспроизведения. Обновляется только при перемотке, паузе и смене трека',
  ],
  ['discordProvider', 'Показывать сервис', 'Значок SoundCloud, Spotify, Яндекс Музыки или Deezer на обложке'],
  ['discordHideLocal', 'Скрывать скачанные и локальные файлы', 'Такие треки не будут показываться в статусе'],
];

function useDiscordStatus(): DiscordStatus {
  const [status, setStatus] = useState<DiscordStatus>('disabled');
  useEffect(() => {
    let live = true;
    // An event is newer than the first answer, however late that answer comes.
    let heard = false;
    void discordStatus().then((word) => live && !heard && setStatus(word));
    const stop = onDiscordStatus((word) => {
      heard = true;
      setStatus(word);
    });
    return () => {
      live = false;
      stop();
    };
  }, []);
  return status;
}

export function DiscordSettings() {
  const settings = appStore((s) => s.settings);
  const status = useDiscordStatus();
  const on = settings.discordEnabled;
  const toggle = ([key, title, subtitle]: (typeof SWITCHES)[number]) => (
    <SettingsToggle
      key={key}
      title={title}
      subtitle={subtitle}
      checked={settings[key]}
      onChange={(v) => updateSettings({ [key]: v })}
    />
  );
  return (
    <div className="settings-section discord-settings">
      <p className="settings-hint">
        Показывает в вашем статусе Discord, какой трек сейчас играет в ZVK. Данные передаются только в локальное
        приложение Discord на этом компьютере.
      </p>
      <SettingsToggle
        title="Показывать трек в Discord"
        subtitle={
          <span data-discord-status={on ? status : 'disabled'}>{on ? DISCORD_STATUS_TEXT[status] : 'Выключено'}</span>
        }
        checked={on}
        onChange={(v) => updateSettings({ discordEnabled: v })}
      />
      {on && (
        <div className="settings-group">
          <SettingsSelect
            title="Что показывать в статусе"
            subtitle="Краткая строка рядом с вашим именем"
            value={settings.discordName}
            options={[
              { value: 'app', label: 'Слушает ZVK' },
              { value: 'track', label: 'Название – исполнитель' },
              { value: 'artist', label: 'Исполнитель' },
            ]}
            onChange={(v) => updateSettings({ discordName: v })}
          />
          {SWITCHES.slice(0, 3).map(toggle)}
          <SettingsSelect
            title="На паузе"
            subtitle="Что показывать, когда музыка остановлена"
            name="Поведение на паузе"
            value={settings.discordPause}
            options={[
              { value: 'hide', label: 'Сразу скрывать' },
              { value: 'delay', label: 'Скрывать через 5 минут' },
              { value: 'show', label: 'Всегда (Discord добавит счётчик времени)' },
            ]}
            onChange={(v) => updateSettings({ discordPause: v })}
          />
          {SWITCHES.slice(3).map(toggle)}
        </div>
      )}
    </div>
  );
}
