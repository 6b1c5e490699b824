// Discord presence driver: inside the desktop shell the player's track goes
// to the native presence; in a plain browser nothing happens.
import { shell } from '../frame';
import { subscribe } from '../frame/desktop';
import { appStore } from '../store';
import { createDiscordDriver } from './driver';

export type DiscordStatus = 'disabled' | 'unconfigured' | 'connecting' | 'connected';
export { buildDiscordUpdate, sameDiscordUpdate, splitSoundCloudTitle } from './update';
export type { DiscordUpdate, Presence } from './update';

/** Invokes a shell command; any failure answers undefined. */
export async function invokeQuietly(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return await shell()?.invoke(command, args);
  } catch {
    return undefined;
  }
}

let started = false;

export function startDiscord(): void {
  if (started || !shell()) return;
  started = true;
  createDiscordDriver({
    store: appStore,
    invoke: invokeQuietly,
    now: () => Date.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
  }).start();
}

export async function discordStatus(): Promise<DiscordStatus> {
  const word = await invokeQuietly('discord_status');
  return typeof word === 'string' && word ? (word as DiscordStatus) : 'disabled';
}

export function onDiscordStatus(callback: (status: DiscordStatus) => void): () => void {
  const s = shell();
  if (!s) return () => undefined;
  return subscribe(s.listen.bind(s), 'zvk:discord-status', (payload) => callback(payload as DiscordStatus));
}
