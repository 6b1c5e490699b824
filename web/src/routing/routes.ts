import type { CatalogItem } from '../api/types';
import { normalizeSpaces, SOUNDCLOUD_HOSTS } from '../search-model';
import type { AppState, CollectionType, Provider, RouteCollection, SearchCategory } from '../store';

export const SEARCH_QUERY_LIMIT = 500;
const CATEGORIES: readonly SearchCategory[] = ['all', 'artists', 'albums', 'playlists'];
const PROVIDERS = new Set(['soundcloud', 'spotify', 'yandex', 'deezer', 'search']);
const TYPES = new Set(['album', 'playlist', 'artist']);

export type RouteFields = Pick<AppState, 'view'> &
  Partial<Pick<AppState, 'librarySection' | 'searchQuery' | 'searchSubmittedQuery' | 'searchCategory'>> & {
    routePlaylistId: string | null;
    routeCollection: RouteCollection | null;
  };

export class InvalidRouteSegment extends Error {
  constructor() {
    super('Invalid route segment');
  }
}

export function decodeSegment(segment: string): string {
  let text: string;
  try {
    text = decodeURIComponent(segment);
  } catch {
    throw new InvalidRouteSegment();
  }
  if (!text || text.includes('/') || text.includes('\\')) throw new InvalidRouteSegment();
  return text;
}

const LIBRARY: RouteFields = {
  view: 'library',
  librarySection: 'tracks',
  routePlaylistId: null,
  routeCollection: null,
};

function searchFields(search: string): RouteFields {
  const params = new URLSearchParams(search);
  const query = normalizeSpaces(params.get('q') ?? '').slice(0, SEARCH_QUERY_LIMIT);
  const type = params.get('type');
  const category = CATEGORIES.includes(type as SearchCategory) ? (type as SearchCategory) : 'all';
  return {
    view: 'search',
    searchQuery: query,
    searchSubmittedQuery: query,
    searchCategory: category,
    routePlaylistId: null,
    routeCollection: null,
  };
}

/** The store fields of an address (path relative to the base, and its query). */
export function routeFromAddress(rawPath: string, search = ''): RouteFields {
  const path = rawPath.replace(/\/+$/, '') || '/';
  try {
    switch (path) {
      case '/home':
        return { view: 'home', routePlaylistId: null, routeCollection: null };
      case '/profile':
        return { view: 'settings', routePlaylistId: null, routeCollection: null };
      case '/search':
        return searchFields(search);
      case '/playlists':
        return { ...LIBRARY, librarySection: 'playlists' };
      case '/queues':
        return { ...LIBRARY, librarySection: 'queues' };
      default:
        break;
    }
    const segments = path.split('/').slice(1);
    if (segments.length === 2 && segments[0] === 'playlist') {
      return { view: 'playlist', routePlaylistId: decodeSegment(segments[1]), routeCollection: null };
    }
    if (segments.length === 4 && segments[0] === 'soundcloud' && segments[1] === 'artist' && segments[2] === 'id') {
      return {
        view: 'collection',
        routePlaylistId: null,
        routeCollection: { type: 'artist', id: decodeSegment(segments[3]), bySlug: false },
      };
    }
    if (segments.length === 3 && PROVIDERS.has(segments[0]) && TYPES.has(segments[1])) {
      const provider = (segments[0] === 'search' ? 'soundcloud' : segments[0]) as Provider;
      const type = segments[1] as CollectionType;
      const route: RouteCollection = { type, id: decodeSegment(segments[2]), provider };
      if (type === 'artist') route.bySlug = provider === 'soundcloud';
      return { view: 'collection', routePlaylistId: null, routeCollection: route };
    }
  } catch (error) {
    if (!(error instanceof InvalidRouteSegment)) throw error;
  }
  return LIBRARY;
}

export function collectionPath(route: RouteCollection): string {
  const provider = route.provider ?? 'soundcloud';
  const byId = provider === 'soundcloud' && route.type === 'artist' && !route.bySlug;
  return `${provider}/${route.type}/${byId ? 'id/' : ''}${encodeURIComponent(route.id)}`;
}

/** The address of a view, relative to the base; null leaves the address bar alone. */
export function viewAddress(state: AppState): string | null {
  switch (state.view) {
    case 'home':
      return 'home';
    case 'settings':
      return 'profile';
    case 'collection':
      return state.routeCollection ? collectionPath(state.routeCollection) : null;
    case 'playlist':
      return state.routePlaylistId ? `playlist/${encodeURIComponent(state.routePlaylistId)}` : null;
    case 'library':
      if (state.librarySection === 'playlists') return 'playlists';
      if (state.librarySection === 'queues') return 'queues';
      return 'library';
    case 'search': {
      if (!state.searchSubmittedQuery) return 'search';
      const params = new URLSearchParams({ q: state.searchSubmittedQuery });
      if (state.searchCategory !== 'all') params.set('type', state.searchCategory);
      return `search?${params.toString()}`;
    }
    default:
      return null;
  }
}

const SLUG_PATH = /^\/([A-Za-z0-9_-]+)\/?$/;

function soundCloudSlug(address: string | null | undefined): string | null {
  if (!address) return null;
  try {
    const url = new URL(address);
    if (url.protocol !== 'https:' || !SOUNDCLOUD_HOSTS.has(url.hostname.toLowerCase())) return null;
    const m = SLUG_PATH.exec(url.pathname);
    return m ? m[1].toLowerCase() : null;
  } catch {
    return null;
  }
}

export function catalogCollectionRoute(item: CatalogItem): RouteCollection | null {
  if (item.type === 'tracks') return null;
  const id = String(item.id);
  if (item.sourceProvider && item.sourceProvider !== 'soundcloud') {
    const provider = item.sourceProvider as Provider;
    if (item.type === 'artists') return { type: 'artist', id, bySlug: false, provider };
    if (item.type === 'albums') return { type: 'album', id, provider };
    return { type: 'playlist', id, provider };
  }
  if (item.type === 'artists') {
    const slug = soundCloudSlug(item.url);
    return slug ? { type: 'artist', id: slug, bySlug: true } : { type: 'artist', id, bySlug: false };
  }
  if (item.type === 'albums') return { type: 'album', id };
  return { type: 'playlist', id };
}
