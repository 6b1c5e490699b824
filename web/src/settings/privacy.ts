// The public profile's address and how it opens.
import { appUrl } from '../frame';
import { publicOrigin } from '../session';

/** The visitor's address of an account: "users/" and the percent-encoded account number. */
export function profileLink(accountNumber: string, origin: string = publicOrigin()): string {
  return new URL(appUrl(`users/${encodeURIComponent(accountNumber)}`), origin).href;
}

/** In the shell through the system opener, else a new window of this browser. */
export function openProfileLink(link: string): void {
  const desktop = typeof window === 'undefined' ? undefined : window.desktop;
  if (desktop) void desktop.openExternal(link).catch(() => undefined);
  else window.open(link, '_blank', 'noopener,noreferrer');
}
