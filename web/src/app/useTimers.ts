import { useEffect, useState } from 'react';
import { reloadLibrary } from '../session';
import { appStore } from '../store';

export const LIBRARY_RELOAD_MS = 60_000;

/** The current time, renewed every second. */
export function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const clock = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(clock);
  }, []);
  return now;
}

/** Reloads the library of a signed-in user every minute and whenever the window gains the focus. */
export function useLibraryReload(): void {
  useEffect(() => {
    const reload = () => {
      if (appStore.getState().session) void reloadLibrary().catch(() => undefined);
    };
    const timer = setInterval(reload, LIBRARY_RELOAD_MS);
    window.addEventListener('focus', reload);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', reload);
    };
  }, []);
}
