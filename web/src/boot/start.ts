// Start-up of the page inside the shell: the desktop bridge, the quit flow,
// pending links and the periodic update check.
import { isWindowsAgent } from '../frame/env';
import { createDesktop } from '../frame/desktop';
import { blockBrowserGestures, installTitleBarDragging } from '../frame/gestures';
import { rewriteMediaUrls, type MediaRewriteMode } from '../frame/media';
import { navigateTo } from '../frame/navigation';
import type { ZvkShell } from '../frame/shell';

export const QUIT_FLUSH_LIMIT_MS = 1800;
export const QUIT_MIRROR_LIMIT_MS = 500;
export const PENDING_LINK_DELAY_MS = 600;
export const FIRST_UPDATE_CHECK_MS = 15_000;
export const UPDATE_CHECK_EVERY_MS = 6 * 60 * 60 * 1000;

export function updateQuestion(version: string): string {
  return `Доступна версия ZVK ${version}. Установить сейчас? Приложение перезапустится.`;
}

export async function checkForUpdate(
  invoke: ZvkShell['invoke'],
  confirmUpdate: (text: string) => boolean | Promise<boolean> = (text) => window.confirm(text),
): Promise<void> {
  try {
    const version = await invoke('update_check');
    if (typeof version !== 'string' || !version) return;
    if (!(await confirmUpdate(updateQuestion(version)))) return;
    await invoke('update_install');
  } catch {
    // The next check tries again.
  }
}

/** Waits for `work` at most `limitMs`; never rejects. */
export function raceWithLimit(work: () => Promise<unknown>, limitMs: number): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    let promise: Promise<unknown>;
    try {
      promise = work();
    } catch {
      promise = Promise.resolve();
    }
    promise.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      () => {
        clearTimeout(timer);
        resolve();
      },
    );
  });
}

export async function handleQuitRequest(
  invoke: ZvkShell['invoke'],
  loadFinish: () => Promise<() => Promise<void>>,
  loadMirror: () => Promise<() => void> = async () => () => undefined,
): Promise<void> {
  await raceWithLimit(async () => {
    const finish = await loadFinish();
    await finish();
  }, QUIT_FLUSH_LIMIT_MS);
  // Once the last events are kept: what an older version would read, brought up to date.
  await raceWithLimit(async () => (await loadMirror())(), QUIT_MIRROR_LIMIT_MS);
  await invoke('app_exit').catch(() => undefined);
}

/** Loads the chunk with the service API client and the listening telemetry. */
export function loadListening() {
  return import('../listening');
}

export function mediaRewriteMode(shell: ZvkShell): MediaRewriteMode {
  if (isWindowsAgent) return { kind: 'windows' };
  if (shell.mediaBase) return { kind: 'loopback', mediaBase: shell.mediaBase };
  return { kind: 'none' };
}

export function startDesktopBridge(shell: ZvkShell): void {
  const invoke = shell.invoke.bind(shell);
  window.desktop = createDesktop(shell);
  rewriteMediaUrls(mediaRewriteMode(shell));
  blockBrowserGestures();

  shell
    .listen('zvk:quit-request', () => {
      void handleQuitRequest(
        invoke,
        async () => (await loadListening()).finishListening,
        async () => (await import('../store')).mirrorStoredValues,
      );
    })
    .catch(() => undefined);
  shell
    .listen('zvk:navigate', (payload) => {
      if (typeof payload === 'string') navigateTo(payload);
    })
    .catch(() => undefined);

  invoke('take_pending_link').then(
    (path) => {
      if (typeof path === 'string' && path) setTimeout(() => navigateTo(path), PENDING_LINK_DELAY_MS);
    },
    () => undefined,
  );

  setTimeout(() => void checkForUpdate(invoke), FIRST_UPDATE_CHECK_MS);
  setInterval(() => void checkForUpdate(invoke), UPDATE_CHECK_EVERY_MS);

  installTitleBarDragging(invoke);
}
