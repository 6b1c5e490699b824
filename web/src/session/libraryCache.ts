// The listener's library as last loaded, kept per user for a start without the service.
import type { Playlist, Session, Track, TxtTrack } from '../api/types';
import { appStore, readStored, writeStored } from '../store';
import { isCurrentSession } from './storedSession';

export interface LibraryCache {
  liked: Track[];
  txt: TxtTrack[];
  playlists: Playlist[];
}

export const libraryCacheKey = (userId: string) => `library.${userId}`;

export function readLibraryCache(userId: string): LibraryCache {
  const value = readStored<unknown>(libraryCacheKey(userId), null);
  const record =
    value !== null && typeof value === 'object' ? (value as Partial<Record<keyof LibraryCache, unknown>>) : {};
  const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
  return { liked: list(record.liked), txt: list(record.txt), playlists: list(record.playlists) };
}

export function saveLibraryCache(session: Session | null | undefined): void {
  if (!session || !isCurrentSession(session)) return;
  const { liked, txt, playlists } = appStore.getState();
  writeStored(libraryCacheKey(session.user.id), { liked, txt, playlists });
}
