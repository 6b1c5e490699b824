// A stored copy that cannot be played (its file gone or damaged, or whole in a format the player
// cannot play) or that ends early: what the listener reads, and which track the offer to
// download it again is for.
import type { Track } from '../api/types';

export const STORED_FILE_BROKEN = 'Скачанный файл отсутствует или повреждён';
export const STORED_FILE_UNSUPPORTED = 'Формат файла не поддерживается: плеер не может его воспроизвести';
export const STORED_FILE_ENDED_EARLY = 'Скачанный файл оборвался раньше конца трека: он повреждён';
/** A stored copy that ends this many seconds before the track's length has lost its end. */
export const ENDED_EARLY_SECONDS = 3;

let broken: Track | null = null;

/** The stored track last found broken, for the offer to download it again. */
export function brokenStoredTrack(): Track | null {
  return broken;
}

export function noteBrokenStoredTrack(track: Track | null): void {
  broken = track;
}

/** Whether a stored copy ended at `position` seconds, well before the track's known length. */
export function endedEarly(track: Track | null | undefined, position: number): boolean {
  const length = typeof track?.durationMs === 'number' ? track.durationMs / 1000 : 0;
  return length > 0 && Number.isFinite(position) && position < length - ENDED_EARLY_SECONDS;
}

/**
 * What the listener reads for a stored copy that did not play: the shell looks at its file, and a
 * whole file in a format the player cannot play is told apart from a missing or damaged one.
 */
export async function storedFailureText(track: Track): Promise<string> {
  const desktop = typeof window === 'undefined' ? undefined : window.desktop;
  let state: unknown = null;
  try {
    if (desktop && track.localId) state = await desktop.downloads.fileState(track.localId);
  } catch {
    // The file could not be looked at: the usual words.
  }
  return state === 'unsupported' ? STORED_FILE_UNSUPPORTED : STORED_FILE_BROKEN;
}
