// The listener's library as last loaded, kept per user for a start without the service.
import { readList, readPlaylist, readTrack, readTxtTrack, type Reader } from '../api/records';
import type { Playlist, Session, Track, TxtTrack } from '../api/types';
import { appStore, readStored, writeStored } from '../store';
import { isCurrentSession } from './storedSession';

export interface LibraryCache {
  liked: Track[];
  txt: TxtTrack[];
  playlists: Playlist[];
}

export const libraryCacheKey = (userId: string) => `library.${userId}`;

/**
 * The kept library, read as an answer of the service is: an entry kept by an older version
 * that the views could not draw is left out, the rest shows.
 */
export function readLibraryCache(userId: string): LibraryCache {
  const value = readStored<unknown>(libraryCacheKey(userId), null);
  const record =
    value !== null && typeof value === 'object' ? (value as Partial<Record<keyof LibraryCache, unknown>>) : {};
  const list = <T>(v: unknown, read: Reader<T>): T[] => readList(v, read) ?? [];
  return {
    liked: list(record.liked, readTrack),
    txt: list(record.txt, readTxtTrack),
    playlists: list(record.playlists, readPlaylist),
  };
}

export function saveLibraryCache(session: Session | null | undefined): void {
  if (!session || !isCurrentSession(session)) return;
  const { liked, txt, playlists } = appStore.getState();
  writeStored(libraryCacheKey(session.user.id), { liked, txt, playlists });
}
