// Small pure rules shared by the search, library, account and public views.
import type { CatalogItem, Playlist, Track, User } from '../api/types';

export function isProfileIncomplete(user: Partial<User> | null | undefined): boolean {
  if (!user) return true;
  const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';
  return user.profileCompleted === false || blank(user.username) || blank(user.displayName);
}

export function secondsUntil(iso: string, now: number = Date.now()): number {
  if (!iso) return 0;
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return 0;
  return Math.max(0, Math.ceil((at - now) / 1000));
}

export function normalizeSpaces(text: string): string {
  return String(text ?? '')
    .trim()
    .replace(/\s+/g, ' ');
}

export const SEARCH_HISTORY_LIMIT = 20;

export function addSearchHistory(history: string[], query: string): string[] {
  const normalized = normalizeSpaces(query);
  if (normalized.length < 2) return history;
  const key = normalized.toLocaleLowerCase();
  const rest = history.filter((entry) => normalizeSpaces(entry).toLocaleLowerCase() !== key);
  return [normalized, ...rest].slice(0, SEARCH_HISTORY_LIMIT);
}

function trackIdentity(track: Partial<Track>): string {
  if (track.soundcloudUrl) return `url:${track.soundcloudUrl}`;
  if (track.id) return `id:${track.id}`;
  return `name:${track.artist ?? ''}:${track.title ?? ''}`;
}

export function dedupeTracks<T extends Partial<Track>>(tracks: T[]): T[] {
  const seen = new Set<string>();
  const kept: T[] = [];
  for (const track of tracks) {
    const identity = trackIdentity(track);
    if (seen.has(identity)) continue;
    seen.add(identity);
    kept.push(track);
  }
  return kept;
}

export const SOUNDCLOUD_HOST = 'soundcloud.com';
export const SOUNDCLOUD_HOSTS = new Set([SOUNDCLOUD_HOST, `www.${SOUNDCLOUD_HOST}`, `m.${SOUNDCLOUD_HOST}`]);

export function canonicalSoundCloudUrl(address: string | null | undefined): string | null {
  if (!address) return null;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (!SOUNDCLOUD_HOSTS.has(url.hostname.toLowerCase())) return null;
  let path: string;
  try {
    path = decodeURIComponent(url.pathname);
  } catch {
    return null;
  }
  return SOUNDCLOUD_HOST + path.replace(/\/+$/, '');
}

export function collectionKey(item: Pick<CatalogItem, 'sourceProvider' | 'type' | 'id' | 'url'>): string {
  const id = String(item.id ?? '').trim();
  const tail = id || canonicalSoundCloudUrl(item.url) || '';
  return `${item.sourceProvider}:${item.type}:${tail}`;
}

const COLLECTION_TYPES = new Set(['album', 'albums', 'playlist', 'playlists']);

function singular(type: string): string {
  if (type === 'albums') return 'album';
  if (type === 'playlists') return 'playlist';
  return type;
}

export function findLibraryCollection(
  item: Pick<CatalogItem, 'sourceProvider' | 'type' | 'id' | 'url'>,
  playlists: Playlist[],
): Playlist | null {
  if (!COLLECTION_TYPES.has(item.type)) return null;
  const id = String(item.id ?? '').trim();
  const type = singular(item.type);
  if (id) {
    const byId = playlists.find(
      (p) =>
        p.sourceProvider === item.sourceProvider &&
        String(p.sourceCollectionId ?? '').trim() === id &&
        (!p.sourceCollectionType || p.sourceCollectionType === type),
    );
    if (byId) return byId;
  }
  const canonical = canonicalSoundCloudUrl(item.url);
  if (!canonical) return null;
  return (
    playlists.find(
      (p) =>
        canonicalSoundCloudUrl(p.sourceCollectionUrl) === canonical &&
        (!id || !String(p.sourceCollectionId ?? '').trim()),
    ) ?? null
  );
}

export { parseCollectionLink, type CollectionLink } from './links';
export { createResultsCache, RESULTS_CACHE_LIMIT, type FullResults, type ResultsCache } from './cache';
export {
  ARTIST_SORTS,
  collectionTracks,
  filterTracks,
  incompleteHint,
  PROVIDER_ORDER,
  providerName,
  RELEASES_FOLDED,
  SEARCH_PROVIDERS,
  sortArtistItems,
  type ArtistSort,
} from './catalog';
