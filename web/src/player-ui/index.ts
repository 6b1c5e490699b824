// The player's visible side: bar, side panel, toast and the player's dialogs.
export { AddToPlaylistDialog, addTrackToPlaylist, ADDED_TO_PLAYLIST, LOCAL_TO_PLAYLIST } from './AddToPlaylistDialog';
export { choosePreset, EqualizerDialog, resetEqualiser, setBand } from './EqualizerDialog';
export * from './format';
export { installPlayerKeys, playerKeyAction } from './keys';
export { PanelResizer, usePanelWidths } from './PanelResizer';
export { barShowsLike, PlayerBar, REPEAT_LABELS, type PlayerVariant } from './PlayerBar';
export { PlayerToast } from './PlayerToast';
export { NAME_REQUIRED, PlaylistEditor, SAVED_OFFLINE } from './PlaylistEditor';
export { QueueJumpButton, QueueRows, RightPanel } from './RightPanel';
export { SaveQueueDialog, saveQueue } from './SaveQueueDialog';
export { removeFromSavedQueue, removeSavedQueue, SavedQueuesList } from './SavedQueuesList';
export { SLEEP_CHOICES, SleepTimerDialog } from './SleepTimerDialog';
import './player-ui.css';
