// How long the playing track is. A stored file was measured when it was stored, and the element's
// own length may be a guess (an MP3 without an index, raw AAC): the measured one holds.
import type { Track } from '../api/types';
import { isStoredTrack } from '../session/tracks';

/** In seconds: a stored track's measured length, else the element's (NaN while unknown). */
export function trackLength(track: Track | null | undefined, elementDuration: number): number {
  const measured =
    track && isStoredTrack(track) && typeof track.durationMs === 'number' && track.durationMs > 0
      ? track.durationMs / 1000
      : 0;
  if (measured > 0) return measured;
  return Number.isFinite(elementDuration) ? elementDuration : Number.NaN;
}
