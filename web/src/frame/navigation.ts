// Moving between the page's own paths.
import { appUrl } from './env';

/** Share and public-profile pages start as fresh documents. */
export function needsFullLoad(path: string): boolean {
  return /^\/(users|share)(\/|\?|$)/.test(path);
}

export function navigateTo(path: string): void {
  if (needsFullLoad(path)) {
    window.location.assign(appUrl(path));
    return;
  }
  window.history.pushState(null, '', appUrl(path));
  window.dispatchEvent(new PopStateEvent('popstate', { state: null }));
}
