// The protected path: a stream whose keys come from a licence address, downloaded
// whole into a source buffer.
import type { Track } from '../api/types';
import { redactError } from './errors';

export const SPOTIFY_LIMIT_BYTES = 64 * 1024 * 1024;
export const SPOTIFY_TYPE = 'audio/mp4; codecs="mp4a.40.2"';
export const WIDEVINE = 'com.widevine.alpha';

export interface ProtectedLoader {
  dispose(): void;
}

export interface ProtectedLoading {
  /** The load is still the deck's own. */
  alive: () => boolean;
  fail: (text: string) => void;
}

/** Gives the element the protected stream's keys, asking the licence address for them. */
export async function attachProtectedKeys(
  media: HTMLMediaElement,
  access: MediaKeySystemAccess,
  licenseUrl: string,
  loading: ProtectedLoading,
): Promise<void> {
  const keys = await access.createMediaKeys();
  if (!loading.alive()) return;
  await media.setMediaKeys(keys);
  let asked = false;
  const fail = (error: unknown) => {
    if (loading.alive()) loading.fail(redactError(error));
  };
  media.addEventListener('encrypted', (event) => {
    if (asked || !event.initData || !loading.alive()) return;
    asked = true;
    const session = keys.createSession();
    session.addEventListener('message', (message) => {
      void (async () => {
        const response = await fetch(licenseUrl, {
          method: 'POST',
          headers: { 'Content-Type': 'application/octet-stream' },
          body: message.message,
        });
        if (!response.ok) throw new Error(`Лицензия Spotify: HTTP ${response.status}`);
        await session.update(await response.arrayBuffer());
      })().catch(fail);
    });
    session.generateRequest(event.initDataType, event.initData).catch(fail);
  });
}

class Cancelled extends Error {
  constructor() {
    super('Отменено');
    this.name = 'AbortError';
  }
}

interface ProtectedHooks extends ProtectedLoading {
  ready: () => void;
}

/** Downloads a protected stream whole into a source buffer (the web view has no other way). */
export function playProtectedStream(
  media: HTMLMediaElement,
  link: string,
  track: Pick<Track, 'durationMs'>,
  hooks: ProtectedHooks,
): ProtectedLoader {
  const abort = new AbortController();
  let disposed = false;
  let objectUrl: string | null = null;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;

  const once = (target: EventTarget, ok: string, bad?: string, badText?: string) =>
    new Promise<void>((resolve, reject) => {
      const cleanup = () => {
        target.removeEventListener(ok, onOk);
        if (bad) target.removeEventListener(bad, onBad);
        abort.signal.removeEventListener('abort', onAbort);
      };
      const onOk = () => {
        cleanup();
        resolve();
      };
      const onBad = () => {
        cleanup();
        reject(new Error(badText));
      };
      const onAbort = () => {
        cleanup();
        reject(new Cancelled());
      };
      target.addEventListener(ok, onOk);
      if (bad) target.addEventListener(bad, onBad);
      abort.signal.addEventListener('abort', onAbort);
    });

  const run = async () => {
    if (typeof MediaSource === 'undefined' || !MediaSource.isTypeSupported(SPOTIFY_TYPE)) {
      throw new Error('Браузер не поддерживает формат аудио Spotify.');
    }
    const source = new MediaSource();
    objectUrl = URL.createObjectURL(source);
    media.src = objectUrl;
    media.load();
    await once(source, 'sourceopen');
    const buffer = source.addSourceBuffer(SPOTIFY_TYPE);
    const response = await fetch(link, { signal: abort.signal });
    if (response.status !== 200 || !response.body)
      throw new Error(`Не удалось загрузить поток Spotify (HTTP ${response.status}).`);
    reader = response.body.getReader();
    let total = 0;
    let chunks = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (!value || value.byteLength === 0) continue;
      total += value.byteLength;
      if (total > SPOTIFY_LIMIT_BYTES) throw new Error('Аудиопоток Spotify слишком большой.');
      const appended = once(buffer, 'updateend', 'error', 'Не удалось обработать аудиопоток Spotify.');
      try {
        buffer.appendBuffer(value as Uint8Array<ArrayBuffer>);
      } catch (error) {
        abort.abort();
        throw error;
      }
      await appended;
      chunks += 1;
      if (chunks === 1) {
        const duration = (track.durationMs ?? 0) / 1000;
        if (duration > 0 && source.readyState === 'open') {
          source.duration = Math.max(Number.isFinite(source.duration) ? source.duration : 0, duration);
        }
        hooks.ready();
      }
    }
    if (chunks === 0) throw new Error('Spotify вернул пустой аудиопоток.');
    if (source.readyState === 'open') source.endOfStream();
  };

  run().catch((error: unknown) => {
    if (disposed || !hooks.alive()) return;
    const message = error instanceof Error && error.message ? error.message : 'Не удалось воспроизвести Spotify.';
    hooks.fail(message);
  });

  return {
    dispose() {
      disposed = true;
      abort.abort();
      reader?.cancel().catch(() => undefined);
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    },
  };
}
