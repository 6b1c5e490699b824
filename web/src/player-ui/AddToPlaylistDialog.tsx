import { useState } from 'react';
import { Plus } from 'lucide-react';
import * as api from '../api/endpoints';
import type { Playlist, Track } from '../api/types';
import { errorText } from '../frame';
import { isLocalTrack, reloadLibrary, resolvePlayableTrack } from '../session';
import { appStore, showNotice } from '../store';
import { Cover, ModalDialog } from '../tracks';
import type { PlayerVariant } from './PlayerBar';
import { PlaylistEditor } from './PlaylistEditor';

export const LOCAL_TO_PLAYLIST = 'Локальные файлы добавляйте в сохранённые очереди.';
export const ADDED_TO_PLAYLIST = 'Трек добавлен в плейлист';

/** Adds one track to a manual playlist; answers once the service has it. */
export async function addTrackToPlaylist(track: Track, playlist: Pick<Playlist, 'id'>): Promise<void> {
  if (isLocalTrack(track)) throw new Error(LOCAL_TO_PLAYLIST);
  const resolved = await resolvePlayableTrack(track);
  await api.addTracksToPlaylist(
    playlist.id,
    [resolved.id],
    [{ trackId: resolved.id, artist: track.artist, title: track.title }],
  );
}

export interface AddToPlaylistDialogProps {
  track: Track;
  onClose: () => void;
  variant?: PlayerVariant;
  /** Opens the creation flow (the main layout's choice dialog). */
  onCreate?: () => void;
  /** Called with the playlist the track went to, after the library reload. */
  onAdded?: (playlistId: string) => void;
}

export function AddToPlaylistDialog({ track, onClose, variant = 'main', onCreate, onAdded }: AddToPlaylistDialogProps) {
  const playlists = appStore((s) => s.playlists).filter((p) => p.sourceProvider === 'manual');
  const [busy, setBusy] = useState(false);
  const [creating, setCreating] = useState(false);

  const choose = async (playlist: Playlist) => {
    if (busy) return;
    setBusy(true);
    try {
      await addTrackToPlaylist(track, playlist);
    } catch (error) {
      showNotice(errorText(error));
      setBusy(false);
      return;
    }
    // The track is in the playlist now: a failed reload must not read as a failed add.
    await reloadLibrary().catch(() => undefined);
    onAdded?.(playlist.id);
    setBusy(false);
    onClose();
    showNotice(ADDED_TO_PLAYLIST);
  };

  if (creating) {
    return (
      <PlaylistEditor
        onClose={() => setCreating(false)}
        onSaved={() => {
          setCreating(false);
          showNotice('Плейлист создан');
        }}
      />
    );
  }

  return (
    <ModalDialog title="Добавить в плейлист" onClose={onClose} busy={busy}>
      <div className="add-track">
        <Cover item={track} />
        <div className="track-text">
          <span className="track-title">{track.title}</span>
          <span className="track-artist">{track.artist}</span>
        </div>
      </div>
      <div className="playlist-choices">
        {playlists.map((playlist) => (
          <button
            key={playlist.id}
            type="button"
            className="playlist-choice"
            disabled={busy}
            onClick={() => void choose(playlist)}
          >
            <Cover item={playlist} size={38} />
            <span>{playlist.name}</span>
          </button>
        ))}
      </div>
      <button
        type="button"
        className="secondary-button"
        disabled={busy}
        onClick={() => (variant === 'main' && onCreate ? onCreate() : setCreating(true))}
      >
        <Plus size={15} aria-hidden="true" />
        Создать плейлист
      </button>
    </ModalDialog>
  );
}
