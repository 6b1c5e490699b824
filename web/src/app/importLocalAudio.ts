import { setAppState, showNotice } from '../store';
import type { SkippedImport } from '../frame/desktop';

export const LOCAL_IMPORT_DESKTOP_ONLY = 'Добавление файлов доступно в приложении для Windows.';

/** What the listener reads after an import: how many files came in and why each other one did not. */
export function importSummary(added: number, skipped: SkippedImport[]): string {
  const parts: string[] = [];
  if (added > 0) parts.push(`Добавлено файлов: ${added}`);
  for (const { name, reason } of skipped) parts.push(`Файл «${name}» не добавлен: ${reason}`);
  return parts.join('. ') + (skipped.length ? '.' : '');
}

/** How far a long copy is, as the shell tells it ("zvk:import"). */
export function importProgressText(payload: unknown): string {
  const p = payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
  const copied = typeof p.copied === 'number' ? p.copied : 0;
  const bytes = typeof p.bytes === 'number' && p.bytes > 0 ? p.bytes : 0;
  const percent = bytes ? Math.min(100, Math.floor((copied / bytes) * 100)) : 0;
  return `Копирование «${typeof p.name === 'string' ? p.name : ''}»: ${percent}%`;
}

/** Adds the picked audio files to the downloads list (shell only). */
export async function importLocalAudio(): Promise<void> {
  const desktop = typeof window === 'undefined' ? undefined : window.desktop;
  if (!desktop) {
    showNotice(LOCAL_IMPORT_DESKTOP_ONLY);
    return;
  }
  const stop = desktop.on('import', (payload) => showNotice(importProgressText(payload)));
  let result;
  try {
    result = await desktop.importAudio();
  } finally {
    stop();
  }
  const { tracks, skipped } = result;
  if (tracks.length > 0) setAppState({ view: 'downloads' });
  const summary = importSummary(tracks.length, skipped);
  if (summary) showNotice(summary, skipped.length ? 15_000 : 6000);
}
