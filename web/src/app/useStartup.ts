import { useEffect } from 'react';
import { noteInteractive } from '../frame';
import { pause, resumeAfterLoss } from '../player';
import { loadSession } from './sessionLayer';

// Strict mode mounts twice; the start-up flow runs once per page.
let startedApp = false;

/** Starts the session layer once per page; playback stops when the layout goes. */
export function useStartup(): void {
  useEffect(() => {
    if (!startedApp) {
      startedApp = true;
      // Signed in, the first whole view holds the library as the service gave it.
      void loadSession()
        .then((session) => session.startApp())
        .then(() => {
          // A page loaded again after its web process ended takes up the listener's place.
          void resumeAfterLoss();
          noteInteractive();
        });
    }
    return () => pause();
  }, []);
}
