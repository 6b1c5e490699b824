import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { collectionPath } from '../routing';
import { appStore } from '../store';
import { keepPlace } from './trayRelease';

/**
 * Every route opens at the scroll place the route remembers, with an empty filter;
 * once its content has loaded the place is applied again. A window shown again
 * from the tray comes back at the place it was hidden at.
 */
export function useRoutePlace(
  content: RefObject<HTMLElement | null>,
  loaded: { loading: boolean; playlist: unknown; collection: unknown },
): [string, (filter: string) => void] {
  const view = appStore((s) => s.view);
  const routePlaylistId = appStore((s) => s.routePlaylistId);
  const routeCollection = appStore((s) => s.routeCollection);
  const routeVersion = appStore((s) => s.routeVersion);
  const searchSubmittedQuery = appStore((s) => s.searchSubmittedQuery);
  const searchCategory = appStore((s) => s.searchCategory);
  const path = routeCollection ? collectionPath(routeCollection) : null;
  const [filter, setFilter] = useState('');
  const { loading, playlist, collection } = loaded;
  const hidden = appStore((s) => s.hiddenInTray);
  const wasHidden = useRef(hidden);
  // Stops following the place kept from the tray.
  const keeping = useRef<(() => void) | null>(null);

  const scrollTo = useCallback(() => {
    const area = content.current;
    if (area) area.scrollTo({ top: appStore.getState().routeScroll, behavior: 'instant' });
  }, [content]);

  useLayoutEffect(() => {
    // Another page: the place kept from the tray is no longer wanted.
    keeping.current?.();
    scrollTo();
    setFilter('');
  }, [view, routePlaylistId, path, searchSubmittedQuery, searchCategory, routeVersion, scrollTo]);

  useLayoutEffect(() => {
    if (!loading && view !== 'search') scrollTo();
    // Only a finished load scrolls again, not a change of view on its own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loading, playlist, collection, routeVersion]);

  useLayoutEffect(() => {
    const shownAgain = wasHidden.current && !hidden;
    wasHidden.current = hidden;
    if (!shownAgain) return undefined;
    const stop = keepPlace(content.current, appStore.getState().routeScroll);
    keeping.current = stop;
    return stop;
  }, [hidden, content]);

  return [filter, setFilter];
}
