// The liked tracks: which tracks may be liked, and the like switch.
import * as api from '../api/endpoints';
import type { Session, Track } from '../api/types';
import { appStore, setAppState, showNotice } from '../store';
import { saveLibraryCache } from './libraryCache';
import { createLikeChain } from './likeChain';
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

// Clicks on one track that is still being resolved wait for the same resolution, in order.
const resolving = new Map<string, Promise<Track>>();

function resolveOnce(track: Track): Promise<Track> {
  const key = track.id;
  let pending = resolving.get(key);
  if (!pending) {
    pending = resolvePlayableTrack(track);
    resolving.set(key, pending);
    const forget = () => resolving.get(key) === pending && resolving.delete(key);
    pending.then(forget, forget);
  }
  return pending;
}

export const likeChain = createLikeChain({
  like: (id) => api.likeTrack(id),
  unlike: (id) => api.unlikeTrack(id),
  liked: () => appStore.getState().liked,
  setLiked: (liked) => setAppState({ liked }),
  owner: () => appStore.getState().session,
  current: (owner) => isCurrentSession(owner as Session),
  settled: (liked) => {
    const session = appStore.getState().session;
    saveLibraryCache(session);
    showNotice(liked ? 'Трек добавлен в любимое' : 'Трек убран из любимого');
    void refreshLiked(session);
  },
});

/** Reads the liked list again; intents still on their way stay as the listener left them. */
async function refreshLiked(session: Session | null): Promise<void> {
  if (!session) return;
  const read = likeChain.beginRead();
  try {
    const liked = await api.listLikedTracks();
    if (!isCurrentSession(session) || !Array.isArray(liked)) return;
    setAppState({ liked: read.overlay(liked) });
    saveLibraryCache(session);
  } catch {
    // The next reload brings it.
  } finally {
    read.end();
  }
}

export async function toggleLike(track: Track): Promise<void> {
  if (!requireSession()) return;
  const session = appStore.getState().session!;
  const refusal = likeRefusal(track);
  if (refusal) {
    showNotice(refusal);
    return;
  }
  const resolved = await resolveOnce(track);
  if (!isCurrentSession(session)) return;
  const { likeBlocked: _mark, ...clean } = resolved;
  await likeChain.toggle(clean as Track);
}
