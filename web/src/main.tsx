import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Root, startDesktopBridge } from './boot';
import { installSessionTokenBridge } from './frame';

const shell = window.__ZVK__;
let sessionBridgeReady: Promise<void> = Promise.resolve();
if (shell) {
  startDesktopBridge(shell);
  sessionBridgeReady = installSessionTokenBridge(shell.invoke.bind(shell)).catch(() => undefined);
}

void sessionBridgeReady.then(() => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
});
