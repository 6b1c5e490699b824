// Moving between the page's own paths.
import { appUrl } from './env';

// WebKit refuses history entries (pushed or replaced) beyond 100 within 10 seconds. A link
// refused then waits, and a later one takes its place: a burst ends on its last link.
export const REFUSED_RETRY_MS = 1000;

let waiting: string | null = null;
let retry: ReturnType<typeof setTimeout> | null = null;

/** Share and public-profile pages start as fresh documents. */
export function needsFullLoad(path: string): boolean {
  return /^\/(users|share)(\/|\?|$)/.test(path);
}

function follow(path: string): boolean {
  try {
    window.history.pushState(null, '', appUrl(path));
  } catch {
    return false;
  }
  window.dispatchEvent(new PopStateEvent('popstate', { state: null }));
  return true;
}

function retryWaiting(): void {
  retry = setTimeout(() => {
    retry = null;
    if (waiting === null) return;
    if (follow(waiting)) waiting = null;
    else retryWaiting();
  }, REFUSED_RETRY_MS);
}

export function navigateTo(path: string): void {
  if (needsFullLoad(path)) {
    waiting = null;
    window.location.assign(appUrl(path));
    return;
  }
  if (waiting !== null) {
    waiting = path;
    return;
  }
  if (follow(path)) return;
  waiting = path;
  if (retry === null) retryWaiting();
}
