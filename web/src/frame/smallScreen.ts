import { useSyncExternalStore } from 'react';
import { SMALL_SCREEN_QUERY } from './env';
import { shell } from './shell';

function subscribe(onChange: () => void): () => void {
  const query = window.matchMedia(SMALL_SCREEN_QUERY);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

/**
 * Whether the page takes its phone forms (the desktop-only notice, the mini player and its
 * sheet). They are for a browser on a phone or a touch screen: the desktop window is as
 * large as the listener's screen allows, however small, and always gets the player.
 */
export function isSmallScreen(): boolean {
  return !shell() && window.matchMedia(SMALL_SCREEN_QUERY).matches;
}

/** `isSmallScreen`, followed as the window changes. */
export function useSmallScreen(): boolean {
  return useSyncExternalStore(subscribe, isSmallScreen);
}
