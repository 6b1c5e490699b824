// The listener's own music: library tabs, playlists, one playlist, and the picker.
export { AddTracksDialog } from './AddTracksDialog';
export * from './logic';
export { DeletePlaylistDialog, LibraryView, PlaylistsList, PlaylistView } from './views';
import './library.css';
