// The page's account and library layer.
export * from './tracks';
export * from './storedSession';
export * from './libraryCache';
export * from './libraryLoads';
export * from './session';
export * from './collections';
export * from './likes';
export * from './playlistRows';
export * from './files';
export {
  BAD_SHARE_LINK,
  checkSharePath,
  publicOrigin,
  createShareLink,
  SHARE_EVENT,
  ShareButton,
  ShareDialog,
  shareLink,
  shareTrackFor,
} from './ShareDialog';
