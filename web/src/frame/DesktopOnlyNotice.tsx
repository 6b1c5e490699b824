import { Download, Monitor } from 'lucide-react';
import { useSyncExternalStore, type ReactNode } from 'react';
import { SMALL_SCREEN_QUERY, appUrl } from './env';

/** Where the notice sends phone listeners for the Android application. */
export const ANDROID_PACKAGE_URL = appUrl('downloads/zvk-android.apk');

function subscribeSmallScreen(onChange: () => void): () => void {
  const query = window.matchMedia(SMALL_SCREEN_QUERY);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

function isSmallScreen(): boolean {
  return window.matchMedia(SMALL_SCREEN_QUERY).matches;
}

export function DesktopOnlyNotice({ children }: { children: ReactNode }) {
  const small = useSyncExternalStore(subscribeSmallScreen, isSmallScreen);
  if (!small) return <>{children}</>;
  return (
    <main className="desktop-notice">
      <section aria-labelledby="desktop-notice-title">
        <div className="desktop-notice-icon">
          <Monitor size={30} strokeWidth={1.5} />
        </div>
        <h1 id="desktop-notice-title">Веб-плеер доступен только на ПК</h1>
        <p>Откройте сайт на компьютере. На Android слушайте музыку в приложении ZVK.</p>
        <a href={ANDROID_PACKAGE_URL} download>
          <Download size={18} />
          Скачать на Android
        </a>
      </section>
    </main>
  );
}
