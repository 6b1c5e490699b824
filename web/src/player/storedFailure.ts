// A stored copy that cannot be played (its file gone or damaged) or that ends early: what the
// listener reads, and which track the offer to download it again is for.
import type { Track } from '../api/types';

export const STORED_FILE_BROKEN = 'Скачанный файл отсутствует или повреждён';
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
