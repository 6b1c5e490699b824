// Track identity, resolution into a playable service track, stream-link refresh and DRM marks.
import * as serviceApi from '../api/endpoints';
import { isUuid } from '../api/client';
import type { PublicProfileEntry, Track } from '../api/types';
import { API_BASE } from '../frame';
import { canonicalSoundCloudUrl } from '../search-model';

/** The service calls resolution needs; tests hand in their own. */
export interface TrackApi {
  resolvePublicProfileTrack?: (entry: PublicProfileEntry) => Promise<Track>;
  resolvePlaylistEntry: (playlistId: string, entryId: string) => Promise<Track>;
  getPlaybackTrack: (id: string) => Promise<Track>;
  resolveSpotifyTrack: (id: string) => Promise<Track>;
  resolveYandexTrack: (id: string) => Promise<Track>;
  resolveDeezerTrack: (id: string) => Promise<Track>;
  resolveTrack: (body: { artist?: string; title?: string; soundcloudUrl?: string | null }) => Promise<Track>;
}

export const defaultTrackApi: TrackApi = serviceApi;

export const LOCAL_ONLY_FROM_DOWNLOADS = 'Локальные файлы можно слушать только из раздела «Скачанное».';
export const PROFILE_TRACK_FAILURE = 'Не удалось открыть трек публичного профиля.';

const SERVICE_PROVIDERS = new Set(['spotify', 'yandex', 'deezer']);

export function isLocalTrack(track: Pick<Track, 'id'>): boolean {
  return typeof track.id === 'string' && track.id.startsWith('local:');
}

export function isStoredTrack(track: Pick<Track, 'streamUrl'>): boolean {
  return typeof track.streamUrl === 'string' && track.streamUrl.startsWith('zvk-media:');
}

// ---- DRM ----

/** Ids found to be protected after resolution; kept for the life of the page. */
export const drmTrackIds = new Set<string>();

export function isDrmTrack(track: Pick<Track, 'id' | 'sourceProvider' | 'playbackMode'>): boolean {
  return track.sourceProvider === 'spotify' || track.playbackMode === 'widevine' || drmTrackIds.has(track.id);
}

export function rememberDrmTrack(...ids: string[]): void {
  for (const id of ids) if (id) drmTrackIds.add(id);
}

// ---- Identity ----

function sourceId(track: Track): string {
  if (track.sourceTrackId) return String(track.sourceTrackId);
  return isUuid(track.id) ? '' : String(track.id ?? '');
}

export function sameTrack(a: Track | null | undefined, b: Track | null | undefined): boolean {
  if (!a || !b) return false;
  if (a.publicProfileEntry && b.publicProfileEntry) {
    const x = a.publicProfileEntry;
    const y = b.publicProfileEntry;
    return x.account === y.account && x.id === y.id && x.source === y.source && x.playlistId === y.playlistId;
  }
  if (a.id === b.id && a.sourceProvider === b.sourceProvider) return true;
  if (a.sourceProvider && a.sourceProvider === b.sourceProvider && a.sourceProvider !== 'soundcloud') {
    const x = sourceId(a);
    const y = sourceId(b);
    if (x && y && x === y) return true;
  }
  if (a.playlistEntry || b.playlistEntry || 'resolvedTrackId' in a || 'resolvedTrackId' in b) return false;
  const x = canonicalSoundCloudUrl(a.soundcloudUrl);
  const y = canonicalSoundCloudUrl(b.soundcloudUrl);
  return x !== null && y !== null && x === y;
}

// ---- Resolution ----

/** A queue entry's track as the engine may load it. */
export function playableTrackFor(track: Track, source?: unknown): Track {
  if (source === 'downloads') return track;
  if (isLocalTrack(track)) throw new Error(LOCAL_ONLY_FROM_DOWNLOADS);
  if (isStoredTrack(track)) return { ...track, streamUrl: '' };
  return track;
}

function withNames(answer: Track, input: Track): Track {
  return { ...answer, artist: input.artist, title: input.title };
}

function byNameOrLink(track: Track): { artist?: string; title?: string; soundcloudUrl?: string | null } {
  return track.soundcloudUrl ? { soundcloudUrl: track.soundcloudUrl } : { artist: track.artist, title: track.title };
}

export async function resolveTrackForPlayback(input: Track, api: TrackApi = defaultTrackApi): Promise<Track> {
  let track = input;
  const entry = track.playlistEntry;
  if (entry && entry.trackId === track.id && entry.entryId !== track.id) {
    const { playlistEntry: _resolved, ...rest } = track;
    track = rest as Track;
  }
  if (track.publicProfileEntry) {
    if (!api.resolvePublicProfileTrack) throw new Error(PROFILE_TRACK_FAILURE);
    const answer = await api.resolvePublicProfileTrack(track.publicProfileEntry);
    const out: Track = { ...answer, publicProfileEntry: track.publicProfileEntry };
    if ('likeBlocked' in track) out.likeBlocked = track.likeBlocked;
    return out;
  }
  if (isLocalTrack(track) || isStoredTrack(track)) return track;
  if (track.playlistEntry) {
    return withNames(
      await api.resolvePlaylistEntry(track.playlistEntry.playlistId, track.playlistEntry.entryId),
      track,
    );
  }
  const provider = track.sourceProvider ?? '';
  if (SERVICE_PROVIDERS.has(provider)) {
    if (track.backendTrackId) return api.getPlaybackTrack(track.backendTrackId);
    if (isUuid(track.id)) return api.getPlaybackTrack(track.id);
    const id = track.sourceTrackId || track.id;
    if (provider === 'spotify') return api.resolveSpotifyTrack(id);
    if (provider === 'yandex') return api.resolveYandexTrack(id);
    return api.resolveDeezerTrack(id);
  }
  if (isUuid(track.id) && (track.streamUrl || track.playbackMode === 'widevine')) return track;
  return withNames(await api.resolveTrack(byNameOrLink(track)), track);
}

/** Resolution that keeps the input's like-blocking mark (or its absence). */
export async function resolvePlayableTrack(track: Track, api: TrackApi = defaultTrackApi): Promise<Track> {
  const resolved = { ...(await resolveTrackForPlayback(track, api)) };
  if (track.likeBlocked === undefined) delete resolved.likeBlocked;
  else resolved.likeBlocked = track.likeBlocked;
  return resolved;
}

// ---- Stream links ----

export type ServiceStreamForm = 'stream' | 'stream.m3u8' | 'hls';

export interface ServiceStreamLink {
  id: string;
  form: ServiceStreamForm;
  /** The plain "stream" form, which older answers carry and which is always refreshed. */
  legacy: boolean;
}

export function parseServiceStreamUrl(
  track: Pick<Track, 'streamUrl'>,
  apiBase: string = API_BASE,
): ServiceStreamLink | null {
  const text = track.streamUrl;
  if (typeof text !== 'string' || !text) return null;
  let base: URL;
  let url: URL;
  try {
    base = new URL(apiBase);
    url = new URL(text, apiBase);
  } catch {
    return null;
  }
  if (url.origin !== base.origin) return null;
  const segments = url.pathname.split('/').slice(1);
  if (segments.length !== 3 || segments[0] !== 'tracks' || !isUuid(segments[1])) return null;
  const form = segments[2];
  if (form !== 'stream' && form !== 'stream.m3u8' && form !== 'hls') return null;
  return { id: segments[1], form, legacy: form === 'stream' };
}

export async function refreshTrackStream(track: Track, api: TrackApi = defaultTrackApi, force = false): Promise<Track> {
  if (isLocalTrack(track) || isStoredTrack(track)) return track;
  const link = parseServiceStreamUrl(track);
  if (!force && !link?.legacy) return track;
  let id: string | null = link?.id ?? null;
  if (!id && isUuid(track.resolvedTrackId)) id = track.resolvedTrackId as string;
  if (!id && isUuid(track.id)) id = track.id;
  const answer = id ? await api.getPlaybackTrack(id) : await api.resolveTrack(byNameOrLink(track));
  const out = withNames(answer, track);
  if (track.publicProfileEntry) out.publicProfileEntry = track.publicProfileEntry;
  return out;
}
