import { useEffect, useState } from 'react';
import { Power } from 'lucide-react';
import { invoke } from '../frame';
import { showNotice } from '../store';
import { SettingsToggle } from './rows';

export function AutostartToggle() {
  const [enabled, setEnabled] = useState(false);
  useEffect(() => {
    let live = true;
    invoke<boolean>('autostart_get').then(
      (on) => live && setEnabled(on === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (next: boolean) => {
    invoke('autostart_set', { enabled: next }).then(
      () => setEnabled(next),
      () => showNotice('Не удалось изменить автозапуск.'),
    );
  };
  return (
    <SettingsToggle
      icon={Power}
      title="Запускать вместе с системой"
      subtitle="ZVK стартует свёрнутым в трей."
      name="Автозапуск"
      checked={enabled}
      onChange={change}
    />
  );
}
