// A playlist's rows as tracks.
import type { Playlist, Track } from '../api/types';

export function playlistTracks(playlist: Playlist): Track[] {
  const manual = playlist.sourceProvider === 'manual';
  const tracks = (playlist.tracks ?? []).map((item) => ({ ...(item.track as Track), likeBlocked: manual }));
  const txt = (playlist.txtTracks ?? []).map((item) => ({ ...(item.track as Track), likeBlocked: true }));
  return [...tracks, ...txt];
}
