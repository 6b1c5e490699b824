// The liked tracks: which tracks may be liked, and the like switch.
import * as api from '../api/endpoints';
import type { Track } from '../api/types';
import { appStore, setAppState, showNotice } from '../store';
import { saveLibraryCache } from './libraryCache';
import { isCurrentSession, requireSession } from './storedSession';
import { isLocalTrack, isStoredTrack, resolvePlayableTrack } from './tracks';

export const LIKE_BLOCKED_NOTICE = 'Из этого списка нельзя добавлять треки в понравившиеся.';
export const LIKE_LOCAL_NOTICE = 'Локальные файлы можно добавлять в сохранённые очереди.';

export function likeRefusal(track: Track): string | null {
  if (track.likeBlocked || track.publicProfileEntry?.playlistId || 'resolvedTrackId' in track || isStoredTrack(track)) {
    return LIKE_BLOCKED_NOTICE;
  }
  if (isLocalTrack(track)) return LIKE_LOCAL_NOTICE;
  return null;
}

export async function toggleLike(track: Track): Promise<void> {
  if (!requireSession()) return;
  const session = appStore.getState().session!;
  const refusal = likeRefusal(track);
  if (refusal) {
    showNotice(refusal);
    return;
  }
  const resolved = await resolvePlayableTrack(track);
  if (!isCurrentSession(session)) return;
  const before = appStore.getState().liked;
  const index = before.findIndex((item) => item.id === resolved.id);
  const wasLiked = index >= 0;
  const { likeBlocked: _mark, ...clean } = resolved;
  setAppState({ liked: wasLiked ? before.filter((item) => item.id !== resolved.id) : [clean as Track, ...before] });
  try {
    if (wasLiked) await api.unlikeTrack(resolved.id);
    else await api.likeTrack(resolved.id);
  } catch (error) {
    if (!isCurrentSession(session)) return;
    // Undo only this change, so other likes made meanwhile stay.
    setAppState((s) => {
      const rest = s.liked.filter((item) => item.id !== resolved.id);
      if (!wasLiked) return { liked: rest };
      const restored = [...rest];
      restored.splice(Math.min(index, restored.length), 0, before[index]);
      return { liked: restored };
    });
    throw error;
  }
  if (!isCurrentSession(session)) return;
  saveLibraryCache(session);
  showNotice(wasLiked ? 'Трек убран из любимого' : 'Трек добавлен в любимое');
  api.listLikedTracks().then(
    (liked) => {
      if (!isCurrentSession(session) || !Array.isArray(liked)) return;
      setAppState({ liked });
      saveLibraryCache(session);
    },
    () => undefined,
  );
}
