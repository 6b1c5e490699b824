import { Download, Monitor } from 'lucide-react';
import type { ReactNode } from 'react';
import { appUrl } from './env';
import { useSmallScreen } from './smallScreen';

/** Where the notice sends phone listeners for the Android application. */
export const ANDROID_PACKAGE_URL = appUrl('downloads/zvk-android.apk');

export function DesktopOnlyNotice({ children }: { children: ReactNode }) {
  const small = useSmallScreen();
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
