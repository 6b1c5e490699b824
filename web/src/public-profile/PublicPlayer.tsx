import { useCallback, useEffect, useRef, useState } from 'react';
import type { Track } from '../api/types';
import { useSmallScreen } from '../frame';
import { pause } from '../player';
import {
  AddToPlaylistDialog,
  barShowsLike,
  EqualizerDialog,
  installPlayerKeys,
  LyricsPanel,
  PlayerBar,
  PlaylistEditor,
  RightPanel,
  SaveQueueDialog,
  SavedQueuesDialog,
  SleepTimerDialog,
  usePanelWidths,
} from '../player-ui';
import { ShareDialog } from '../session';
import { appStore, showNotice } from '../store';
import { PUBLIC_ADD_EVENT } from './membership';
import { MiniPlayer, PlayerSheet, type SheetControls } from './PlayerSheet';
import { isProfileLikedEntry, usePublicLike } from './usePublicLike';

/** The public profile's player: the bar on wide screens, the mini player and sheet on small ones. */
export function PublicPlayer() {
  const session = appStore((s) => s.session);
  const entry = appStore((s) => s.queue.find((e) => e.key === s.activeKey) ?? null);
  const playing = appStore((s) => s.playing);
  const buffering = appStore((s) => s.buffering);
  const modal = appStore((s) => s.modal);
  const small = useSmallScreen();
  const widths = usePanelWidths();
  const [sheetOpen, setSheetOpen] = useState(false);
  const [savedOpen, setSavedOpen] = useState(false);
  const [saveOpen, setSaveOpen] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [adding, setAdding] = useState<Track | null>(null);
  const sheet = useRef<SheetControls>(null);
  const track = entry?.track ?? null;
  const like = usePublicLike(track);

  useEffect(() => {
    const onAdd = (e: Event) => setAdding((e as CustomEvent<Track>).detail ?? null);
    window.addEventListener(PUBLIC_ADD_EVENT, onAdd);
    return () => window.removeEventListener(PUBLIC_ADD_EVENT, onAdd);
  }, []);
  useEffect(() => installPlayerKeys(() => !!appStore.getState().session), []);
  useEffect(() => () => pause(), []);

  // The sheet closes when the track goes and when the screen is no longer small.
  const [closeFor, setCloseFor] = useState({ track: !!track, small });
  if (closeFor.track !== !!track || closeFor.small !== small) {
    setCloseFor({ track: !!track, small });
    if (!track || !small) setSheetOpen(false);
  }

  const openSheet = useCallback(() => setSheetOpen(true), []);
  const closeSheet = useCallback(() => setSheetOpen(false), []);
  if (!session) return null;

  const likeShown = barShowsLike(track, entry?.source) && !track?.publicProfileEntry?.playlistId && !!track;
  const likeState = track && likeShown ? like.status(track) : null;
  const likeWaiting = !!track && isProfileLikedEntry(track) && likeState === null;

  return (
    <div className={`public-player${small ? ' small' : ''}`}>
      {!small && (
        <>
          <RightPanel
            variant="public"
            width={widths.queueWidth}
            onWidthChange={widths.setQueueWidth}
            onAdd={setAdding}
            lyrics={<LyricsPanel />}
            onSaveQueue={() => setSaveOpen(true)}
          />
          <PlayerBar variant="public" onAdd={setAdding} likeStatus={like.status} onLike={like.toggle} />
        </>
      )}
      {small && track && (
        <MiniPlayer track={track} playing={playing} buffering={buffering} sheet={sheet} onOpen={openSheet} />
      )}
      {small && (
        <PlayerSheet
          open={sheetOpen}
          onOpen={openSheet}
          onClose={closeSheet}
          controls={sheet}
          favourite={{
            shown: likeShown,
            active: likeState === true,
            disabled: likeWaiting,
            toggle: () => track && like.toggle(track),
          }}
          onSavedQueues={() => setSavedOpen(true)}
          onSaveQueue={() => setSaveOpen(true)}
          lyrics={<LyricsPanel />}
        />
      )}
      {modal === 'eq' && <EqualizerDialog />}
      {modal === 'sleep' && <SleepTimerDialog />}
      <ShareDialog />
      {savedOpen && <SavedQueuesDialog onAdd={setAdding} onClose={() => setSavedOpen(false)} />}
      {saveOpen && <SaveQueueDialog variant="public" onClose={() => setSaveOpen(false)} />}
      {adding && !editorOpen && (
        <AddToPlaylistDialog
          track={adding}
          variant="public"
          onClose={() => setAdding(null)}
          onCreate={() => setEditorOpen(true)}
        />
      )}
      {editorOpen && (
        <PlaylistEditor
          playlist={null}
          onClose={() => setEditorOpen(false)}
          onSaved={() => {
            setEditorOpen(false);
            showNotice('Плейлист создан');
          }}
        />
      )}
    </div>
  );
}
