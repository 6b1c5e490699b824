// The settings and profile page.
export { SettingsPage } from './SettingsPage';
export { updateSessionUser } from './sessionUser';
export { UserAvatar } from './UserAvatar';
