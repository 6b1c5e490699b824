// The native shell's page-side interface, injected at document start as
// window.__ZVK__. Its presence is what marks the page as running in the shell.

export interface ZvkShell {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  platform: string;
  apiBase: string | null;
  mediaBase: string;
}

declare global {
  interface Window {
    __ZVK__?: ZvkShell;
  }
}

export function shell(): ZvkShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__ZVK__;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const s = shell();
  if (!s) return Promise.reject(new Error('Desktop shell is not available'));
  return s.invoke(cmd, args) as Promise<T>;
}

/** Subscribes to a native event; resolves to the unlisten function. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const s = shell();
  if (!s) return Promise.reject(new Error('Desktop shell is not available'));
  return s.listen(event, handler);
}

/**
 * Tells the shell, once the next frame is drawn, that the page shows its first
 * whole view (start-up timing reads it). Later calls say nothing.
 */
export function noteInteractive(): void {
  const s = shell();
  if (!s || interactiveNoted) return;
  interactiveNoted = true;
  requestAnimationFrame(() => {
    setTimeout(() => {
      s.invoke('shell:page|interactive').catch(() => undefined);
    }, 0);
  });
}
let interactiveNoted = false;
