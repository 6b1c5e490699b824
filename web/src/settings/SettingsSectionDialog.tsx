import { useState } from 'react';
import type { User } from '../api/types';
import { StatisticsPanel } from '../statistics';
import { ModalDialog } from '../tracks';
import { AppearanceSection } from './AppearanceSection';
import { DiscordSettings } from './DiscordSettings';
import { SecuritySection } from './SecuritySection';
import { AccountSection, DeleteSection, LogoutSection, LyricsSection, VolumeSection } from './sections';
import { useRunner } from './useRunner';

export type Section =
  'statistics' | 'account' | 'appearance' | 'security' | 'lyrics' | 'volume' | 'discord' | 'logout' | 'delete';

export const SECTION_TITLES: Record<Section, string> = {
  statistics: 'Статистика',
  account: 'Личные данные',
  appearance: 'Внешний вид',
  security: 'Безопасность',
  lyrics: 'Источник текстов',
  volume: 'Диапазон громкости',
  discord: 'Discord',
  logout: 'Выйти из аккаунта',
  delete: 'Удалить аккаунт',
};

export interface SettingsSectionDialogProps {
  section: Section;
  user: User;
  onSection: (section: Section) => void;
  onClose: () => void;
}

export function SettingsSectionDialog({ section, user, onSection, onClose }: SettingsSectionDialogProps) {
  const runner = useRunner();
  const [recoveryCodes, setRecoveryCodes] = useState<string[] | null>(null);
  const props = { user, runner, close: onClose };
  const body = (() => {
    switch (section) {
      case 'statistics':
        return <StatisticsPanel />;
      case 'discord':
        return <DiscordSettings />;
      case 'account':
        return <AccountSection {...props} />;
      case 'appearance':
        return <AppearanceSection {...props} onAccount={() => onSection('account')} />;
      case 'security':
        return <SecuritySection {...props} codes={{ recoveryCodes, setRecoveryCodes }} />;
      case 'lyrics':
        return <LyricsSection {...props} />;
      case 'volume':
        return <VolumeSection {...props} />;
      case 'logout':
        return <LogoutSection {...props} />;
      case 'delete':
        return <DeleteSection {...props} />;
    }
  })();
  return (
    <ModalDialog
      title={SECTION_TITLES[section]}
      wide={section === 'statistics' || section === 'appearance'}
      busy={runner.busy || recoveryCodes !== null}
      onClose={onClose}
      className="settings-dialog"
    >
      {/* While an action runs every control of the section is off, including ones added later. */}
      <fieldset className="settings-controls" disabled={runner.busy}>
        {body}
      </fieldset>
      {runner.busy && <p className="settings-busy">Сохранение…</p>}
      {runner.error && (
        <p className="form-error" role="alert">
          {runner.error}
        </p>
      )}
    </ModalDialog>
  );
}
