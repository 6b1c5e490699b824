import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Root, startDesktopBridge } from './boot';
import { startQueueKeeper, startSessionTokenBridge, startValueKeeper, watchEditHistory } from './frame';
import { startKeyringWatch } from './frame/keyring';

const shell = window.__ZVK__;
if (shell) {
  startDesktopBridge(shell);
  // The roots wait for the token behind their loading state: a secret store that is slow
  // to answer (a locked keyring asking for its password) never leaves the window blank.
  void startSessionTokenBridge(shell.invoke.bind(shell));
  // The play queue the native side kept, read before the store is built.
  void startQueueKeeper(shell.invoke.bind(shell));
  // And the page's other saved values.
  void startValueKeeper(shell.invoke.bind(shell));
  void startKeyringWatch(shell);
  // WebKitGTK would keep every field's undo history for as long as the window lives.
  watchEditHistory();
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
