import type { Playlist } from '../api/types';
import { AuthDialog } from '../account';
import { AddTracksDialog, addedNotice, DeletePlaylistDialog } from '../library';
import { AddToPlaylistDialog, EqualizerDialog, PlaylistEditor, SaveQueueDialog, SleepTimerDialog } from '../player-ui';
import { ImportByLinkDialog } from '../search';
import { reloadLibrary, ShareDialog } from '../session';
import { appStore, setAppState, showNotice } from '../store';
import { runAction } from '../tracks';
import { PlaylistChoiceDialog } from './PlaylistChoiceDialog';
import type { LayoutDialogs as Dialogs } from './useLayoutDialogs';
import type { RouteLoad } from './useRouteLoad';

/** The dialogs over the main layout: the store's modal and the layout's own. */
export function LayoutDialogs({ dialogs, route }: { dialogs: Dialogs; route: RouteLoad }) {
  const modal = appStore((s) => s.modal);
  const {
    dialog,
    setDialog,
    waitingTrack,
    setWaitingTrack,
    pickerOpen,
    setPickerOpen,
    saveQueueOpen,
    setSaveQueueOpen,
    deleteOpen,
    setDeleteOpen,
  } = dialogs;
  const { playlist, setPlaylist, openPlaylist, refreshIfOpen } = route;
  const manual = playlist?.sourceProvider === 'manual';

  const onPicked = (updated: Playlist, added: number, skipped: number) => {
    if (updated) setPlaylist(updated);
    void reloadLibrary().catch(() => undefined);
    showNotice(addedNotice(added, skipped));
  };

  return (
    <>
      {modal === 'auth' && <AuthDialog />}
      {modal === 'eq' && <EqualizerDialog />}
      {modal === 'sleep' && <SleepTimerDialog />}
      <ShareDialog />
      {dialog === 'choice' && (
        <PlaylistChoiceDialog
          onClose={() => setDialog(null)}
          onCreate={() => setDialog('new')}
          onImport={() => setDialog('import')}
        />
      )}
      {(dialog === 'new' || (dialog === 'edit' && playlist)) && (
        <PlaylistEditor
          playlist={dialog === 'edit' ? playlist : null}
          onClose={() => setDialog(null)}
          onSaved={(id) => void runAction(() => openPlaylist(id))}
        />
      )}
      {pickerOpen && playlist && manual && (
        <AddTracksDialog playlist={playlist} onClose={() => setPickerOpen(false)} onAdded={onPicked} />
      )}
      {dialog === 'import' && (
        <ImportByLinkDialog
          onClose={() => setDialog(null)}
          onImported={(id) => {
            setDialog(null);
            setWaitingTrack(null);
            setAppState({ view: 'playlist', routePlaylistId: id });
          }}
        />
      )}
      {waitingTrack && dialog === null && (
        <AddToPlaylistDialog
          track={waitingTrack}
          onClose={() => setWaitingTrack(null)}
          onCreate={() => setDialog('choice')}
          onAdded={refreshIfOpen}
        />
      )}
      {saveQueueOpen && <SaveQueueDialog onClose={() => setSaveQueueOpen(false)} />}
      {deleteOpen && playlist && (
        <DeletePlaylistDialog
          playlist={playlist}
          onClose={() => setDeleteOpen(false)}
          onDeleted={() => setAppState({ view: 'library', librarySection: 'playlists' })}
        />
      )}
    </>
  );
}
