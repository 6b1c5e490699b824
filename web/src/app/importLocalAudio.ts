import { setAppState, showNotice } from '../store';

export const LOCAL_IMPORT_DESKTOP_ONLY = 'Добавление файлов доступно в приложении для Windows.';

/** Adds the picked audio files to the downloads list (shell only). */
export async function importLocalAudio(): Promise<void> {
  const desktop = typeof window === 'undefined' ? undefined : window.desktop;
  if (!desktop) {
    showNotice(LOCAL_IMPORT_DESKTOP_ONLY);
    return;
  }
  const added = await desktop.importAudio();
  const count = Array.isArray(added) ? added.length : 0;
  if (count > 0) {
    setAppState({ view: 'downloads' });
    showNotice(`Добавлено файлов: ${count}`);
  }
}
