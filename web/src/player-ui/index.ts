// The player's visible side: bar, side panel, toast and the player's dialogs.
export { AddToPlaylistDialog, addTrackToPlaylist, ADDED_TO_PLAYLIST, LOCAL_TO_PLAYLIST } from './AddToPlaylistDialog';
export { choosePreset, EqualizerDialog, resetEqualiser, setBand } from './EqualizerDialog';
export * from './equaliser';
export * from './images';
export { installPlayerKeys, playerKeyAction } from './keys';
export * from './panelWidths';
export { PanelResizer, usePanelWidths } from './PanelResizer';
export { barShowsLike, PlayerBar, REPEAT_LABELS, type PlayerVariant } from './PlayerBar';
export { LyricsPanel, usePlayingLyrics } from './LyricsPanel';
export { PlayerToast } from './PlayerToast';
export { NAME_REQUIRED, PlaylistEditor, SAVED_OFFLINE } from './PlaylistEditor';
export { jumpDirection } from './queueJump';
export { QueueJumpButton, QueueRows, RightPanel } from './RightPanel';
export { SaveQueueDialog, saveQueue } from './SaveQueueDialog';
export { removeFromSavedQueue, removeSavedQueue, SavedQueuesDialog, SavedQueuesList } from './SavedQueuesList';
export { sleepMinutesValid } from './sleep';
export { SLEEP_CHOICES, SleepTimerDialog } from './SleepTimerDialog';
import './player-ui.css';
