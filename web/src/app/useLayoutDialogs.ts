import { useCallback, useState } from 'react';
import type { Track } from '../api/types';
import { requireSession } from '../session';

export type PlaylistDialog = null | 'choice' | 'new' | 'edit' | 'import';

export interface LayoutDialogs {
  dialog: PlaylistDialog;
  setDialog: (dialog: PlaylistDialog) => void;
  /** The track waiting for the user to pick a playlist. */
  waitingTrack: Track | null;
  setWaitingTrack: (track: Track | null) => void;
  pickerOpen: boolean;
  setPickerOpen: (open: boolean) => void;
  saveQueueOpen: boolean;
  setSaveQueueOpen: (open: boolean) => void;
  deleteOpen: boolean;
  setDeleteOpen: (open: boolean) => void;
  /** Asks which playlist gets the track (signed in only). */
  onAdd: (track: Track) => void;
  /** Asks whether to create or import a playlist (signed in only). */
  createPlaylist: () => void;
}

/** Which of the layout's own dialogs is open. */
export function useLayoutDialogs(): LayoutDialogs {
  const [dialog, setDialog] = useState<PlaylistDialog>(null);
  const [waitingTrack, setWaitingTrack] = useState<Track | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [saveQueueOpen, setSaveQueueOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);

  const onAdd = useCallback((track: Track) => {
    if (requireSession()) setWaitingTrack(track);
  }, []);

  const createPlaylist = () => {
    if (requireSession()) setDialog('choice');
  };

  return {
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
    onAdd,
    createPlaylist,
  };
}
