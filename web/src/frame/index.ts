// What the entry script offers the lazily loaded chunks.
export { API_BASE, appPath, appUrl, basePath, deepCopyJson, isDesktopShell, rewriteStreamUrl, SESSION_KEY } from './env';
export { invoke, listen, shell } from './shell';
export type { ZvkShell } from './shell';
export type { DesktopBridge } from './desktop';
export { TitleBar } from './TitleBar';
export { loadListening, loadSession, navigateTo } from './start';
export { Root } from './Root';
export { installSessionTokenBridge } from './sessionToken';
export { startDesktopBridge } from './start';
