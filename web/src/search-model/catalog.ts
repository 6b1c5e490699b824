// Provider names and the rules of a catalog page: the artist sorts, the tracks as the
// player takes them, and the page's filter.
import { catalogSearchTrack } from '../api/endpoints';
import type { CatalogCollection, CatalogItem, Track } from '../api/types';
import type { Provider } from '../store';

const NAMES: Record<string, string> = {
  spotify: 'Spotify',
  soundcloud: 'SoundCloud',
  yandex: 'Яндекс Музыка',
  deezer: 'Deezer',
};

/** The name the listener knows a provider by; an unknown word is shown as it is. */
export function providerName(word: string): string {
  return NAMES[word] ?? word;
}

/** The order of provider lists; the search tabs start with SoundCloud instead. */
export const PROVIDER_ORDER: readonly Provider[] = ['spotify', 'soundcloud', 'yandex', 'deezer'];
export const SEARCH_PROVIDERS: readonly Provider[] = ['soundcloud', 'spotify', 'yandex', 'deezer'];

export type ArtistSort = 'popular' | 'newest' | 'oldest';
export const ARTIST_SORTS: ReadonlyArray<readonly [ArtistSort, string]> = [
  ['popular', 'По популярности'],
  ['newest', 'Сначала новые'],
  ['oldest', 'Сначала старые'],
];

type SortItem = { playbackCount?: unknown; createdAt?: unknown };

function countOf(item: object): number {
  const count = (item as SortItem).playbackCount;
  return typeof count === 'number' ? count : 0;
}
function timeOf(item: object): number {
  const created = (item as SortItem).createdAt;
  const at = typeof created === 'string' ? Date.parse(created) : NaN;
  return Number.isNaN(at) ? 0 : at;
}

/** An artist's tracks in the chosen order (a stable sort: equal items keep the service's order). */
export function sortArtistItems<T extends object>(items: readonly T[], sort: ArtistSort): T[] {
  const copy = [...items];
  if (sort === 'popular') copy.sort((a, b) => countOf(b) - countOf(a));
  else if (sort === 'oldest') copy.sort((a, b) => timeOf(a) - timeOf(b));
  else copy.sort((a, b) => timeOf(b) - timeOf(a));
  return copy;
}

function soundCloudTrack(item: CatalogItem, collection: CatalogCollection): Track {
  const title = String(item.title ?? '');
  return {
    id: String(item.id),
    artist: item.subtitle || collection.subtitle || 'SoundCloud',
    title,
    artworkUrl: item.artworkUrl ?? null,
    soundcloudUrl: item.url ?? null,
    streamUrl: '',
    durationMs: typeof item.durationMs === 'number' ? item.durationMs : 0,
    sourceProvider: 'soundcloud',
    normalizedQuery: title,
    createdAt: typeof item.createdAt === 'string' ? item.createdAt : '',
    updatedAt: '',
    lastUsedAt: null,
  };
}

/** The tracks of a catalog page: an artist's sorted, an album's or playlist's in the service's order. */
export function collectionTracks(
  collection: CatalogCollection,
  provider: string,
  isArtist: boolean,
  sort: ArtistSort,
): Track[] {
  let items = (collection.tracks ?? []) as unknown as CatalogItem[];
  if (isArtist) {
    const own = (collection.artistTracks ?? []) as unknown as CatalogItem[];
    items = sortArtistItems(own.length ? own : items, sort);
  }
  return items.map((item) =>
    provider === 'soundcloud' ? soundCloudTrack(item, collection) : catalogSearchTrack(item, provider),
  );
}

/** The tracks whose lower-case "artist title" holds the trimmed filter. */
export function filterTracks(tracks: Track[], filter: string): Track[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return tracks;
  return tracks.filter((t) => `${t.artist} ${t.title}`.toLowerCase().includes(needle));
}

/** The hint for a collection the service could not load whole; Yandex Music pages show it only for a stopped walk. */
export function incompleteHint(collection: CatalogCollection, provider: string, isArtist: boolean): string | null {
  const status = collection.collectionStatus;
  // Yandex Music reports partial pages of its own; a walk the page had to stop is told always.
  if (status?.complete !== false || (provider === 'yandex' && status.cut !== true)) return null;
  return isArtist
    ? 'Дискография загружена не полностью. Попробуйте обновить страницу.'
    : 'Коллекция загружена не полностью. Попробуйте обновить страницу.';
}

export const RELEASES_FOLDED = 8;
