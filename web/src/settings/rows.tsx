import type { ReactNode } from 'react';
import type { User } from '../api/types';
import { UserAvatar } from './UserAvatar';
import { ChevronRight, type LucideIcon } from 'lucide-react';
import { FormBox } from '../frame';

export interface SettingsRowProps {
  icon: LucideIcon;
  title: string;
  subtitle?: ReactNode;
  onClick: () => void;
  danger?: boolean;
}

export function SettingsRow({ icon: Icon, title, subtitle, onClick, danger }: SettingsRowProps) {
  return (
    <button type="button" className={danger ? 'settings-row danger' : 'settings-row'} onClick={onClick}>
      <Icon size={18} aria-hidden="true" />
      <span className="settings-row-text">
        <span className="settings-row-title">{title}</span>
        {subtitle !== undefined && <span className="settings-row-sub">{subtitle}</span>}
      </span>
      <ChevronRight size={16} aria-hidden="true" />
    </button>
  );
}

export interface SettingsToggleProps {
  icon?: LucideIcon;
  title: string;
  subtitle?: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  /** The switch's accessible name; the title when not given. */
  name?: string;
}

export function SettingsToggle({ icon: Icon, title, subtitle, checked, onChange, name }: SettingsToggleProps) {
  return (
    <label className="settings-row settings-toggle">
      {Icon && <Icon size={18} aria-hidden="true" />}
      <span className="settings-row-text">
        <span className="settings-row-title">{title}</span>
        {subtitle !== undefined && <span className="settings-row-sub">{subtitle}</span>}
      </span>
      <input
        type="checkbox"
        role="switch"
        aria-label={name ?? title}
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
      />
    </label>
  );
}

export interface SettingsSelectProps<T extends string> {
  title: string;
  subtitle?: string;
  name?: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
}

export function SettingsSelect<T extends string>({
  title,
  subtitle,
  name,
  value,
  options,
  onChange,
}: SettingsSelectProps<T>) {
  return (
    <label className="settings-row settings-select">
      <span className="settings-row-text">
        <span className="settings-row-title">{title}</span>
        {subtitle && <span className="settings-row-sub">{subtitle}</span>}
      </span>
      <select aria-label={name ?? title} value={value} onChange={(e) => onChange(e.target.value as T)}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

/** A section's form: Enter or the submit button runs the action, the page never reloads. */
export function SectionForm({
  onSubmit,
  className = 'settings-section',
  children,
}: {
  onSubmit: () => void;
  className?: string;
  children: ReactNode;
}) {
  return (
    <FormBox
      className={className}
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
    </FormBox>
  );
}

/** The large avatar with the display name and "@" user name. */
export function UserIdentity({ user, className }: { user: User; className: string }) {
  return (
    <div className={className}>
      <UserAvatar user={user} large />
      <span>
        <strong>{user.displayName || user.username}</strong>
        <span className="settings-row-sub">@{user.username}</span>
      </span>
    </div>
  );
}
