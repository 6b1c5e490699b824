// Downloads, plain-text track lists (read, parse, import, export).
import { ApiError, isUuid } from '../api/client';
import * as api from '../api/endpoints';
import type { Playlist, Track } from '../api/types';
import { errorText } from '../frame';
import type { DownloadAdded } from '../frame/desktop';
import { appStore, showNotice } from '../store';
import { reloadPlaylists } from './libraryLoads';
import { playlistTracks } from './playlistRows';
import { isCurrentSession, requireSession } from './storedSession';
import { isDrmTrack, isLocalTrack, isStoredTrack, rememberDrmTrack, resolvePlayableTrack } from './tracks';

export const DOWNLOADS_DESKTOP_ONLY = 'Скачивания доступны в приложении для Windows.';
export const DOWNLOADS_QUEUED = 'Треки добавлены в очередь скачивания';
export const DOWNLOADS_ALREADY = 'Эти треки уже скачаны или скачиваются';
export const TXT_TOO_LARGE = 'TXT-файл должен быть меньше 5 МБ.';
export const TXT_READ_FAILED = 'Не удалось прочитать файл.';
export const TXT_FORMAT_HINT = 'Ожидается формат: Исполнитель - Название, один трек на строку.';
export const TXT_NOT_UTF8 = 'Файл не в кодировке UTF-8. Сохраните его в UTF-8 и повторите импорт.';
export const TXT_TOO_MANY_LINES = 'Слишком много строк для одного плейлиста. Разделите список на несколько файлов.';
export const TXT_LIMIT_BYTES = 5 * 1024 * 1024;

function desktopBridge() {
  return typeof window === 'undefined' ? undefined : window.desktop;
}

export function canDownload(track: Track): boolean {
  return !!desktopBridge() && !isLocalTrack(track) && !isStoredTrack(track) && !isDrmTrack(track);
}

export const drmRefusal = (track: Track) => `«${track.title}» защищён DRM и не скачивается.`;

/**
 * A service track whose audio link the shell asks the service for itself when it
 * downloads it (and whose data it refreshes before a retry): resolving it first
 * would only cost a round trip per track.
 */
function fetchedAsItIs(track: Track): boolean {
  const provider = track.sourceProvider;
  return (
    (provider === 'yandex' || provider === 'deezer') &&
    isUuid(track.id) &&
    (!track.backendTrackId || track.backendTrackId === track.id) &&
    !track.playlistEntry &&
    !track.publicProfileEntry
  );
}

// A long list is resolved a few tracks at a time: one by one, thousands of
// service round trips would hold the queue back for minutes.
const RESOLVE_AT_ONCE = 6;

/** `work` of every item, at most `limit` running at once; the outcomes in the items' order. */
async function settledInOrder<T, R>(
  items: T[],
  limit: number,
  work: (item: T) => Promise<R>,
): Promise<PromiseSettledResult<R>[]> {
  const outcomes: PromiseSettledResult<R>[] = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const at = next++;
      try {
        outcomes[at] = { status: 'fulfilled', value: await work(items[at]) };
      } catch (reason) {
        outcomes[at] = { status: 'rejected', reason };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return outcomes;
}

export async function downloadTracks(tracks: Track[]): Promise<void> {
  const desktop = desktopBridge();
  if (!desktop) {
    showNotice(DOWNLOADS_DESKTOP_ONLY);
    return;
  }
  let failed = 0;
  const fail = (error: unknown) => {
    failed += 1;
    showNotice(errorText(error));
  };
  const outcomes = await settledInOrder(
    tracks.filter((track) => !isStoredTrack(track)),
    RESOLVE_AT_ONCE,
    async (track) => {
      if (isDrmTrack(track)) throw new Error(drmRefusal(track));
      if (fetchedAsItIs(track)) return track;
      const playable = await resolvePlayableTrack(track);
      if (isDrmTrack(playable)) {
        rememberDrmTrack(track.id, playable.id);
        throw new Error(drmRefusal(track));
      }
      return playable;
    },
  );
  const resolved: Track[] = [];
  for (const outcome of outcomes) {
    if (outcome.status === 'fulfilled') resolved.push(outcome.value);
    else fail(outcome.reason);
  }
  let added = 0;
  let already = 0;
  const count = (outcome: DownloadAdded) => {
    if (outcome === 'active' || outcome === 'stored') already += 1;
    else added += 1;
  };
  if (resolved.length === 1) {
    try {
      count(await desktop.downloads.add(resolved[0]));
    } catch (error) {
      fail(error);
    }
  } else if (resolved.length > 1) {
    // A list is one change for the shell: one save and one event, however long it is.
    try {
      for (const outcome of await desktop.downloads.addMany(resolved)) {
        if (typeof outcome === 'string') count(outcome);
        else fail(outcome.refused);
      }
    } catch (error) {
      fail(error);
    }
  }
  if (failed > 0) return;
  if (added > 0) showNotice(DOWNLOADS_QUEUED);
  else if (already > 0) showNotice(DOWNLOADS_ALREADY);
}

/** Keys of a stored copy that are the shell's own, not the track's. */
const STORED_KEYS = ['localId', 'bytes', 'downloadedAt', 'fileMissing', 'likeBlocked'] as const;

/** Downloads a stored track whose copy is gone or damaged again: the broken copy goes first. */
export async function downloadAgain(track: Track): Promise<void> {
  const desktop = desktopBridge();
  if (!desktop) {
    showNotice(DOWNLOADS_DESKTOP_ONLY);
    return;
  }
  if (typeof track.localId === 'string') await desktop.downloads.remove(track.localId);
  const online: Track = { ...track, streamUrl: '' };
  for (const key of STORED_KEYS) delete online[key];
  await downloadTracks([online]);
}

// ---- Text lists ----

export interface TrackLine {
  artist: string;
  title: string;
}

const LIST_NUMBER = /^\d+[.)]\s*/;

export function parseTrackLines(text: string): TrackLine[] {
  const body = text.startsWith('\uFEFF') ? text.slice(1) : text;
  const seen = new Set<string>();
  const out: TrackLine[] = [];
  for (const raw of body.split(/\r?\n/)) {
    const line = raw.trim().replace(LIST_NUMBER, '').trim();
    if (!line || line.startsWith('#')) continue;
    // The separator is whitespace, a dash and whitespace; the first one splits.
    const m = /^(.*?\S)\s+[-–—]\s+(\S.*)$/s.exec(line);
    if (!m) continue;
    const artist = m[1].trim();
    const title = m[2].trim();
    if (!artist || !title) continue;
    const key = `${artist}\n${title}`.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ artist, title });
  }
  return out;
}

export function trackListText(tracks: ReadonlyArray<Pick<Track, 'artist' | 'title'>>): string {
  return tracks.map((track) => `${track.artist} - ${track.title}`).join('\n');
}

export function exportFileName(name: string): string {
  // eslint-disable-next-line no-control-regex
  return `${name.replace(/[<>:"/\\|?*\u0000-\u001f]/g, '_')}.txt`;
}

/** The text of a file the listener picks, or null when they cancel. */
export async function readTextFile(): Promise<string | null> {
  const desktop = desktopBridge();
  if (desktop) return desktop.readText();
  return new Promise<string | null>((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.txt,text/plain';
    input.style.display = 'none';
    let settled = false;
    const finish = () => {
      settled = true;
      input.remove();
    };
    input.addEventListener('cancel', () => {
      if (settled) return;
      finish();
      resolve(null);
    });
    input.addEventListener('change', () => {
      if (settled) return;
      finish();
      const file = input.files?.[0];
      if (!file) {
        resolve(null);
        return;
      }
      if (file.size > TXT_LIMIT_BYTES) {
        reject(new Error(TXT_TOO_LARGE));
        return;
      }
      file.text().then(resolve, () => reject(new Error(TXT_READ_FAILED)));
    });
    document.body.appendChild(input);
    input.click();
  });
}

export async function exportTextFile({ name, text }: { name: string; text: string }): Promise<void> {
  const desktop = desktopBridge();
  if (desktop) {
    await desktop.exportText({ name, text });
    return;
  }
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = exportFileName(name);
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/** The playlist view's export: its rows as a text list under the playlist's name. */
export function exportPlaylistText(playlist: Playlist): Promise<void> {
  return exportTextFile({ name: playlist.name, text: trackListText(playlistTracks(playlist)) });
}

/**
 * Appends the lines of a picked text file to a manual playlist's text entries.
 * Answers the playlist as it is afterwards, or null when nothing was imported.
 */
export async function importTxtIntoPlaylist(
  playlist: Pick<Playlist, 'id'>,
  read: () => Promise<string | null> = readTextFile,
): Promise<Playlist | null> {
  if (!requireSession()) return null;
  const session = appStore.getState().session;
  const text = await read();
  if (text === null) return null;
  // Both the shell and file.text() read bytes that are not UTF-8 as U+FFFD; such a
  // file is most likely in a legacy encoding, and its lines would come in as garbage.
  if (text.includes('\uFFFD')) throw new Error(TXT_NOT_UTF8);
  const lines = parseTrackLines(text);
  if (lines.length === 0) throw new Error(TXT_FORMAT_HINT);
  // The entries as the service has them now: rows added elsewhere since this view
  // loaded must not be dropped by the replacement.
  const fresh = await api.getPlaylist(playlist.id);
  const existing = (fresh?.txtTracks ?? []).map((item) => ({
    artist: String(item.track?.artist ?? ''),
    title: String(item.track?.title ?? ''),
  }));
  try {
    await api.replacePlaylistTxtTracks(playlist.id, [...existing, ...lines]);
  } catch (error) {
    // The service caps a playlist's entries; the client's own 413 text speaks of images.
    if (error instanceof ApiError && error.status === 413) throw new Error(TXT_TOO_MANY_LINES);
    throw error;
  }
  const updated = await api.getPlaylist(playlist.id);
  if (!isCurrentSession(session)) return null;
  void reloadPlaylists(session).catch(() => undefined);
  showNotice(`Импортировано строк: ${lines.length}`);
  return updated;
}
