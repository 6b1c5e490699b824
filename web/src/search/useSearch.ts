import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../api';
import type { CatalogItem, CatalogSearchResult, SearchSuggestion, Track } from '../api/types';
import { errorText } from '../frame';
import {
  addSearchHistory,
  createResultsCache,
  dedupeTracks,
  normalizeSpaces,
  SEARCH_PROVIDERS,
  type FullResults,
} from '../search-model';
import { appStore, readStored, setAppState, writeStored, type Provider } from '../store';

export const SEARCH_LIMIT = 500;
export const SUGGEST_DELAY_MS = 300;
export const COLLECTIONS_HINT = 'Не удалось загрузить подборки. Треки доступны; попробуйте обновить поиск.';

export interface SearchResults extends FullResults {
  mode: 'suggest' | 'full';
  last: string;
  suggestions: SearchSuggestion[];
}

const EMPTY_LISTS: FullResults = { tracks: [], artists: [], albums: [], playlists: [] };
const emptyResults = (mode: SearchResults['mode'], last = ''): SearchResults => ({
  ...EMPTY_LISTS,
  mode,
  last,
  suggestions: [],
});

// Complete full results live as long as the page, across views and users' turns.
const resultsCache = createResultsCache();

const CATALOGS: Record<Exclude<Provider, 'soundcloud'>, (q: string, limit: number) => Promise<CatalogSearchResult>> = {
  spotify: api.searchSpotifyCatalog,
  yandex: api.searchYandexCatalog,
  deezer: api.searchDeezerCatalog,
};
const SUGGESTERS: Record<Provider, (q: string, limit: number) => Promise<SearchSuggestion[]>> = {
  soundcloud: api.searchSoundCloudSuggestions,
  spotify: api.searchSpotifySuggestions,
  yandex: api.searchYandexSuggestions,
  deezer: api.searchDeezerSuggestions,
};

function storedProvider(): Provider {
  const word = readStored<unknown>('search-provider', 'soundcloud');
  return SEARCH_PROVIDERS.includes(word as Provider) ? (word as Provider) : 'soundcloud';
}

function storedHistory(key: string): string[] {
  const value = readStored<unknown>(key, []);
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

/** The search view's state: provider, results, history and the request that may still answer. */
export function useSearch(userId: string) {
  const searchQuery = appStore((s) => s.searchQuery);
  const submitted = appStore((s) => s.searchSubmittedQuery);
  const routeVersion = appStore((s) => s.routeVersion);
  const historyKey = `search-history.${userId}`;

  const [provider, setProviderState] = useState<Provider>(storedProvider);
  const [results, setResults] = useState<SearchResults>(() => emptyResults('suggest'));
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hint, setHint] = useState<string | null>(null);
  const [history, setHistory] = useState<string[]>(() => storedHistory(historyKey));
  // Every newer request, provider change, clearing or unmount makes older answers stale.
  const request = useRef(0);

  const runFull = useCallback(
    async (q: string, forced: boolean) => {
      const mine = ++request.current;
      const current = () => mine === request.current;
      setError(null);
      setHint(null);
      const cached = forced ? undefined : resultsCache.get(userId, provider, q);
      if (cached) {
        setResults({ ...cached, mode: 'full', last: q, suggestions: [] });
        setLoading(false);
        return;
      }
      setResults(emptyResults('full', q));
      setLoading(true);
      let catalogAnswer: CatalogSearchResult | null = null;
      if (provider !== 'soundcloud') {
        try {
          catalogAnswer = await CATALOGS[provider](q, 50);
        } catch (failure) {
          if (current()) {
            setError(errorText(failure, 'Не удалось найти треки'));
            setLoading(false);
          }
          return;
        }
      }
      const [tracks, collections] = await Promise.allSettled([
        catalogAnswer ? Promise.resolve(catalogAnswer.tracks) : api.searchTracks(q, 50),
        catalogAnswer ? Promise.resolve(catalogAnswer) : api.searchSoundCloudCatalog(q, 25),
      ]);
      if (!current()) return;
      const next = emptyResults('full', q);
      if (tracks.status === 'fulfilled') next.tracks = dedupeTracks(tracks.value as Track[]);
      if (collections.status === 'fulfilled') {
        next.artists = collections.value.artists as CatalogItem[];
        next.albums = collections.value.albums as CatalogItem[];
        next.playlists = collections.value.playlists as CatalogItem[];
      }
      if (tracks.status === 'fulfilled' && collections.status === 'fulfilled') {
        const { tracks: found, artists, albums, playlists } = next;
        resultsCache.set(userId, provider, q, { tracks: found, artists, albums, playlists });
      }
      setResults(next);
      if (tracks.status === 'rejected') setError(errorText(tracks.reason, 'Не удалось найти треки'));
      if (collections.status === 'rejected') setHint(COLLECTIONS_HINT);
      setLoading(false);
    },
    [userId, provider],
  );

  // Follows the field: full results for the submitted query, suggestions for anything else.
  useEffect(() => {
    if (submitted.length >= 2 && normalizeSpaces(searchQuery) === submitted) {
      void runFull(submitted, false);
      return;
    }
    const mine = ++request.current;
    const current = () => mine === request.current;
    setResults(emptyResults('suggest'));
    setError(null);
    setHint(null);
    const text = searchQuery.trim();
    if (text.length < 2) {
      setLoading(false);
      return;
    }
    setLoading(true);
    const timer = setTimeout(() => {
      SUGGESTERS[provider](text, 10).then(
        (suggestions) => {
          if (!current()) return;
          setResults({ ...emptyResults('suggest'), suggestions });
          setLoading(false);
        },
        (failure: unknown) => {
          if (!current()) return;
          setError(errorText(failure, 'Не удалось загрузить подсказки'));
          setLoading(false);
        },
      );
    }, SUGGEST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchQuery, submitted, routeVersion, provider, runFull]);

  useEffect(
    () => () => {
      request.current++;
    },
    [],
  );

  const submit = (text: string = appStore.getState().searchQuery) => {
    const query = normalizeSpaces(text).slice(0, SEARCH_LIMIT);
    if (query.length < 2) return;
    const nextHistory = addSearchHistory(history, query);
    setHistory(nextHistory);
    writeStored(historyKey, nextHistory);
    const state = appStore.getState();
    const repeated = state.searchSubmittedQuery === query && state.searchQuery === query;
    setAppState({ searchQuery: query, searchSubmittedQuery: query, searchCategory: 'all' });
    if (repeated) void runFull(query, true);
  };

  const removeHistory = (entry: string) => {
    const nextHistory = history.filter((h) => h !== entry);
    setHistory(nextHistory);
    writeStored(historyKey, nextHistory);
  };

  const chooseProvider = (word: Provider) => {
    request.current++;
    writeStored('search-provider', word);
    setProviderState(word);
  };

  const clear = () => {
    request.current++;
    setResults(emptyResults('suggest'));
    setAppState({ searchQuery: '', searchSubmittedQuery: '', searchCategory: 'all' });
    setError(null);
    setLoading(false);
  };

  const refresh = () => void runFull(appStore.getState().searchSubmittedQuery, true);
  const retry = () => (results.mode === 'full' ? refresh() : submit());

  return {
    provider,
    chooseProvider,
    results,
    loading,
    error,
    hint,
    history,
    submit,
    removeHistory,
    clear,
    refresh,
    retry,
  };
}
