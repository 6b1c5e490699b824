// The top floor: what the entry script starts.
export { Root } from './Root';
export { startDesktopBridge } from './start';
