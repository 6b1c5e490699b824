// Shared list, menu and dialog pieces, and the home and downloads views.
export { ActionMenu, type MenuItem } from './ActionMenu';
export {
  CollapsibleText,
  Cover,
  CoverUrlRule,
  EmptyState,
  IconButton,
  InlineSearchField,
  LoadingLine,
  PageHeading,
  PlaylistCardGrid,
  useClock,
} from './controls';
export { formatSize, formatTime } from './format';
export { ListenButtons } from './ListenButtons';
export { ModalDialog } from './ModalDialog';
export { hasLeftArea, placeMenu } from './placement';
export { ACTION_FAILED, runAction } from './runAction';
export {
  rowMenuItems,
  shareTrack,
  showsHeart,
  TrackTable,
  type PlaybackSource,
  type TrackTableProps,
} from './TrackTable';
export { useRowWindow } from './useRowWindow';
export { downloadsSummary, DownloadsView, HomeView, jobStatusLine, visibleJobs, type DownloadJob } from './views';
import './tracks.css';
