import { appPath, appUrl } from '../frame';
import { isProfileIncomplete } from '../search-model';
import { appStore, setAppState, type AppState } from '../store';
import type { CatalogItem } from '../api/types';
import { catalogCollectionRoute, routeFromAddress, viewAddress } from './routes';

export { catalogCollectionRoute, collectionPath, routeFromAddress, viewAddress } from './routes';

const SCROLL_KEY = 'zvkScroll';
const SEARCH_RETURN_KEY = 'zvkSearchReturn';

let applying = false;
let started = false;

function entryState(): Record<string, unknown> {
  const state: unknown = window.history.state;
  return state !== null && typeof state === 'object' ? (state as Record<string, unknown>) : {};
}

function currentAddress(): string {
  return appPath() + window.location.search;
}

/** Reads the address into the store; search and collection addresses are shown in canonical form. */
export function applyAddress(): void {
  const route = routeFromAddress(appPath(), window.location.search);
  const scroll = entryState()[SCROLL_KEY];
  applying = true;
  try {
    setAppState((state) => ({
      ...route,
      routeVersion: state.routeVersion + 1,
      routeScroll: typeof scroll === 'number' && Number.isFinite(scroll) ? scroll : 0,
    }));
  } finally {
    applying = false;
  }
  const state = appStore.getState();
  if (state.view === 'search' || state.view === 'collection') {
    const address = viewAddress(state);
    if (address !== null && `/${address}` !== currentAddress()) {
      window.history.replaceState(window.history.state, '', appUrl(address));
    }
  }
}

function contentScroll(): number {
  const content = document.querySelector('.content');
  return content instanceof HTMLElement ? content.scrollTop : 0;
}

function followStore(next: AppState, prev: AppState): void {
  if (applying || !next.ready || !next.session) return;
  const path = appPath();
  if ((path === '/auth' || path === '/login' || path === '/register') && !isProfileIncomplete(next.session.user)) {
    window.history.replaceState(null, '', appUrl(viewAddress(next) ?? 'library'));
    return;
  }
  const address = viewAddress(next);
  if (address === null || address === viewAddress(prev) || `/${address}` === currentAddress()) return;
  window.history.replaceState({ ...entryState(), [SCROLL_KEY]: contentScroll() }, '', window.location.href);
  const state = next.view === 'collection' && prev.view === 'search' ? { [SEARCH_RETURN_KEY]: true } : null;
  window.history.pushState(state, '', appUrl(address));
  applying = true;
  try {
    setAppState({ routeScroll: 0 });
  } finally {
    applying = false;
  }
}

export function startRouting(): void {
  if (started) return;
  started = true;
  window.history.scrollRestoration = 'manual';
  applyAddress();
  window.addEventListener('popstate', applyAddress);
  appStore.subscribe(followStore);
}

export function openCatalogCollection(item: CatalogItem): void {
  const route = catalogCollectionRoute(item);
  if (route) setAppState({ view: 'collection', routeCollection: route });
}

export function backToSearch(): void {
  if (entryState()[SEARCH_RETURN_KEY] === true) {
    window.history.back();
    return;
  }
  setAppState((state) => ({ view: 'search', searchQuery: state.searchSubmittedQuery }));
}
