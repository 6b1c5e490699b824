import { useEffect } from 'react';
import { pause } from '../player';
import { loadSession } from './sessionLayer';

// Strict mode mounts twice; the start-up flow runs once per page.
let startedApp = false;

/** Starts the session layer once per page; playback stops when the layout goes. */
export function useStartup(): void {
  useEffect(() => {
    if (!startedApp) {
      startedApp = true;
      void loadSession().then((session) => session.startApp());
    }
    return () => pause();
  }, []);
}
