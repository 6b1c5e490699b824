// Loads of the listener's library; an answer for a session no longer current is dropped.
import * as api from '../api/endpoints';
import type { Session } from '../api/types';
import { isProfileIncomplete } from '../search-model';
import { appStore, setAppState } from '../store';
import { saveLibraryCache } from './libraryCache';
import { likeChain } from './likes';
import { isCurrentSession } from './storedSession';

let playlistGeneration = 0;

/** Starts a new playlist generation: loads begun before it drop their answers. */
export function nextPlaylistGeneration(): number {
  playlistGeneration += 1;
  return playlistGeneration;
}

export async function reloadPlaylists(
  session: Session | null | undefined = appStore.getState().session,
): Promise<void> {
  if (!session) return;
  const generation = nextPlaylistGeneration();
  const playlists = await api.listPlaylists();
  if (!isCurrentSession(session) || generation !== playlistGeneration) return;
  setAppState({ playlists: Array.isArray(playlists) ? playlists : [], playlistsReady: true });
  saveLibraryCache(session);
}

export async function reloadLibrary(): Promise<void> {
  const session = appStore.getState().session;
  if (!session || isProfileIncomplete(session.user)) return;
  // Likes clicked while the list is on its way stay as the listener left them.
  const read = likeChain.beginRead();
  try {
    const [liked, txt] = await Promise.all([
      api.listLikedTracks(),
      api.listLibraryTxtTracks(),
      reloadPlaylists(session),
    ]);
    if (!isCurrentSession(session)) return;
    setAppState({ liked: read.overlay(Array.isArray(liked) ? liked : []), txt: Array.isArray(txt) ? txt : [] });
    saveLibraryCache(session);
  } finally {
    read.end();
  }
}
