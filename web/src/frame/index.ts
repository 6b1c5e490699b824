// The ground floor: environment, bridge and navigation, offered to every chunk.
export {
  API_BASE,
  appPath,
  appUrl,
  basePath,
  deepCopyJson,
  isDesktopShell,
  rewriteStreamUrl,
  SESSION_KEY,
} from './env';
export { invoke, listen, noteInteractive, shell } from './shell';
export type { ZvkShell } from './shell';
export type { DesktopBridge, SoundSettings } from './desktop';
export { AnswerRefused, answeredFrom, API_BODY_LIMIT, readBoundedText } from './answerBody';
export { errorText, isQuietError } from './errorText';
export { TitleBar } from './TitleBar';
export { isSmallScreen, useSmallScreen } from './smallScreen';
export { FormBox } from './FormBox';
export { watchEditHistory } from './editHistory';
export { navigateTo } from './navigation';
export {
  installSessionTokenBridge,
  sessionBridgeReady,
  startSessionTokenBridge,
  tokenWriteSettled,
  TOKEN_REMOVAL_OWED_KEY,
} from './sessionToken';
export { keptQueue, queueKeeper, queueKeeperReady, startQueueKeeper } from './keptQueue';
export type { KeptQueue, QueueChange } from './keptQueue';
export { keptValues, startValueKeeper, valueKeeper, valueKeeperReady } from './keptValues';
