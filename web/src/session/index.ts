// The page's account and library layer.
export * from './tracks';
export * from './session';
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
