import { answeredFrom, AnswerRefused, API_BODY_LIMIT, readBoundedText } from './answerBody';
import { API_BASE } from './env';
import type { ZvkShell } from './shell';

export interface DesktopApiRequest {
  path: string;
  method?: string;
  body?: string | null;
  headers?: Record<string, string>;
  /** Aborts the request and drops its connection. */
  signal?: AbortSignal;
}

export interface DesktopApiResponse {
  status: number;
  body: string;
  contentType: string;
}

export type WindowAction = 'minimize' | 'maximize' | 'close' | string;

/** What became of a track handed to the downloads: queued now, or already waiting, running or stored. */
export type DownloadAdded = 'queued' | 'active' | 'stored';

/** A chosen file the import left out, with the reason in the listener's words. */
export interface SkippedImport {
  name: string;
  reason: string;
}

/** What an import of audio files brought in, and what it left out. */
export interface AudioImport {
  tracks: unknown[];
  skipped: SkippedImport[];
}

/** The shell's answer to an import: {tracks, skipped}, or the bare track list of an older shell. */
export function audioImport(answer: unknown): AudioImport {
  if (Array.isArray(answer)) return { tracks: answer, skipped: [] };
  const record = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  const tracks = Array.isArray(record.tracks) ? record.tracks : [];
  const skipped = (Array.isArray(record.skipped) ? record.skipped : []).flatMap((item: unknown) => {
    const entry = item !== null && typeof item === 'object' ? (item as Record<string, unknown>) : {};
    return typeof entry.name === 'string' && typeof entry.reason === 'string'
      ? [{ name: entry.name, reason: entry.reason }]
      : [];
  });
  return { tracks, skipped };
}

/** The listener's sound processing, which the shell's audio sink applies to every media element. */
export interface SoundSettings {
  eqEnabled: boolean;
  /** Ten gains in dB, lowest band first, each within ±12. */
  bands: number[];
  /** dB, from -12 to 0. */
  preamp: number;
  autoVolume: boolean;
}

export interface DesktopBridge {
  widevine(): Promise<{ ready: boolean }>;
  /** Fails with `AnswerRefused` for an answer too large, cut off, or from another host. */
  api(request: DesktopApiRequest): Promise<DesktopApiResponse>;
  downloads: {
    list(): Promise<unknown[]>;
    jobs(): Promise<unknown[]>;
    add(track: unknown): Promise<DownloadAdded>;
    /** Queues a list as one change; per track, in order, what became of it or why it was refused. */
    addMany(tracks: unknown[]): Promise<Array<DownloadAdded | { refused: string }>>;
    cancel(id: string): Promise<void>;
    remove(id: string): Promise<void>;
    openFolder(): Promise<void>;
    /** Why a stored track's file does not play: "missing", "damaged" or "unsupported" (whole, in a format it cannot play). */
    fileState(id: string): Promise<string>;
  };
  importAudio(): Promise<AudioImport>;
  readText(): Promise<string | null>;
  exportText(file: { name: string; text: string }): Promise<void>;
  window(action: WindowAction): Promise<void>;
  sleep(deadline: number | null): Promise<void>;
  sound(settings: SoundSettings): Promise<void>;
  openExternal(url: string): Promise<void>;
  on(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    desktop?: DesktopBridge;
  }
}

export const INVALID_LINK_MESSAGE = 'Недопустимая ссылка.';

/** The one address the opener may receive: a parsed, normalised http or https URL. */
export function externalUrl(text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(INVALID_LINK_MESSAGE);
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') throw new Error(INVALID_LINK_MESSAGE);
  return url.href;
}

/** Subscription whose cancel works even before the native listen has answered. */
export function subscribe(listen: ZvkShell['listen'], event: string, handler: (payload: unknown) => void): () => void {
  let cancelled = false;
  let unlisten: (() => void) | null = null;
  listen(event, handler).then(
    (fn) => {
      if (cancelled) fn();
      else unlisten = fn;
    },
    () => undefined,
  );
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (unlisten) unlisten();
  };
}

export function createDesktop(shell: ZvkShell, fetchImpl: typeof fetch = fetch.bind(globalThis)): DesktopBridge {
  const call = <T>(cmd: string, args?: Record<string, unknown>) => shell.invoke(cmd, args) as Promise<T>;
  return {
    widevine: async () => ({ ready: true }),
    api: async ({ path, method, body, headers, signal }) => {
      const response = await fetchImpl(API_BASE + path, {
        method: method ?? 'GET',
        body: body ?? undefined,
        headers,
        signal,
      });
      // A redirect to another host answers for that host, not for the service.
      if (!answeredFrom(response, API_BASE)) {
        void response.body?.cancel().catch(() => undefined);
        throw new AnswerRefused(response.status, 'elsewhere');
      }
      const text = response.status === 204 ? '' : await readBoundedText(response, API_BODY_LIMIT, signal);
      return {
        status: response.status,
        body: text,
        contentType: response.headers.get('content-type') ?? '',
      };
    },
    downloads: {
      list: () => call<unknown[]>('downloads_list'),
      jobs: () => call<unknown[]>('downloads_jobs'),
      add: async (track) => {
        const added = await call<unknown>('downloads_add', { track });
        return added === 'active' || added === 'stored' ? added : 'queued';
      },
      addMany: async (tracks) => {
        const answers = await call<unknown[]>('downloads_add_many', { tracks });
        return answers.map((answer) =>
          answer === 'queued' || answer === 'active' || answer === 'stored' ? answer : { refused: String(answer) },
        );
      },
      cancel: async (id) => {
        await call('downloads_cancel', { id });
      },
      remove: async (id) => {
        await call('downloads_remove', { id });
      },
      openFolder: async () => {
        await call('downloads_open_folder');
      },
      fileState: async (id) => String(await call<unknown>('downloads_file_state', { id })),
    },
    importAudio: async () => audioImport(await call<unknown>('import_audio')),
    readText: async () => (await call<string | null>('read_text')) ?? null,
    exportText: async ({ name, text }) => {
      await call('export_text', { name, text });
    },
    window: async (action) => {
      if (action === 'minimize') await call('plugin:window|minimize', { label: 'main' });
      else if (action === 'maximize') await call('plugin:window|toggle_maximize', { label: 'main' });
      else await call('plugin:window|close', { label: 'main' });
    },
    sleep: async () => undefined,
    sound: async (settings) => {
      await call('sound_set', { ...settings });
    },
    openExternal: async (text) => {
      const url = externalUrl(text);
      await call('plugin:opener|open_url', { url });
    },
    on: (word, handler) => subscribe(shell.listen.bind(shell), `zvk:${word}`, handler),
  };
}
