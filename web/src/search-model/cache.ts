// The page-wide memory of complete full search results.
import type { CatalogItem, Track } from '../api/types';

export interface FullResults {
  tracks: Track[];
  artists: CatalogItem[];
  albums: CatalogItem[];
  playlists: CatalogItem[];
}

export const RESULTS_CACHE_LIMIT = 30;

export interface ResultsCache {
  get(userId: string, provider: string, query: string): FullResults | undefined;
  set(userId: string, provider: string, query: string, results: FullResults): void;
  size(): number;
}

/** At most `limit` entries; the oldest goes first, and storing again makes an entry the newest. */
export function createResultsCache(limit = RESULTS_CACHE_LIMIT): ResultsCache {
  const entries = new Map<string, FullResults>();
  const keyOf = (userId: string, provider: string, query: string) => JSON.stringify([userId, provider, query]);
  return {
    get: (userId, provider, query) => entries.get(keyOf(userId, provider, query)),
    set(userId, provider, query, results) {
      const key = keyOf(userId, provider, query);
      entries.delete(key);
      entries.set(key, results);
      while (entries.size > limit) entries.delete(entries.keys().next().value as string);
    },
    size: () => entries.size,
  };
}
