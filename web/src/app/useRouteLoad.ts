import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../api';
import type { Playlist } from '../api/types';
import { collectionPath } from '../routing';
import { appStore, setAppState, type RouteCollection } from '../store';

/** Loads the collection a catalog route names. */
export function loadCollection(route: RouteCollection): Promise<unknown> {
  const { provider, type, id } = route;
  if (provider === 'spotify') return api.getSpotifyCollection(type, id);
  if (provider === 'yandex') return api.getYandexCollection(type, id);
  if (provider === 'deezer') return api.getDeezerCollection(type, id);
  if (type === 'artist') return route.bySlug ? api.getSoundCloudArtistBySlug(id) : api.getSoundCloudArtist(id);
  if (type === 'album') return api.getSoundCloudAlbum(id);
  return api.getSoundCloudPlaylist(id);
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface RouteLoad {
  /** The playlist the route showed last, kept while the next one loads. */
  shownPlaylistId: string | null;
  playlist: Playlist | null;
  setPlaylist: (playlist: Playlist) => void;
  collection: unknown;
  loading: boolean;
  loadError: string | null;
  /** Opens a playlist, or shows the open one again from the service. */
  openPlaylist: (id: string) => Promise<void>;
  /** Shows a playlist that changed again from the service when it is the one open. */
  refreshIfOpen: (id: string) => void;
}

/**
 * The playlist or catalog collection the route names, loaded while the layout is
 * `active`. Every route change starts a new generation; late answers are dropped.
 */
export function useRouteLoad(active: boolean, userId: string | null): RouteLoad {
  const view = appStore((s) => s.view);
  const routePlaylistId = appStore((s) => s.routePlaylistId);
  const routeCollection = appStore((s) => s.routeCollection);
  const path = routeCollection ? collectionPath(routeCollection) : null;

  const [shownPlaylistId, setShownPlaylistId] = useState<string | null>(null);
  const [playlist, setPlaylist] = useState<Playlist | null>(null);
  const [collection, setCollection] = useState<unknown>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    setPlaylist(null);
    setCollection(null);
    setLoadError(null);
    setLoading(false);
    if (!active) return;
    const current = () => mine === generation.current;
    if (view === 'playlist' && routePlaylistId) {
      setShownPlaylistId(routePlaylistId);
      setLoading(true);
      api.getPlaylist(routePlaylistId).then(
        (answer) => current() && (setPlaylist(answer), setLoading(false)),
        (error: unknown) => current() && (setLoadError(messageOf(error)), setLoading(false)),
      );
    } else if (view === 'collection' && routeCollection) {
      setLoading(true);
      loadCollection(routeCollection).then(
        (answer) => current() && (setCollection(answer), setLoading(false)),
        (error: unknown) => current() && (setLoadError(messageOf(error)), setLoading(false)),
      );
    }
    // The collection is followed by its path: a new object for the same route loads nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, userId, view, routePlaylistId, path]);

  const openPlaylist = useCallback(
    async (id: string) => {
      const state = appStore.getState();
      if (state.view === 'playlist' && state.routePlaylistId === id && shownPlaylistId === id) {
        const mine = generation.current;
        const answer = await api.getPlaylist(id);
        if (mine === generation.current) setPlaylist(answer);
        return;
      }
      setAppState({ view: 'playlist', routePlaylistId: id });
    },
    [shownPlaylistId],
  );

  const refreshIfOpen = (id: string) => {
    const state = appStore.getState();
    if (state.view === 'playlist' && state.routePlaylistId === id && shownPlaylistId === id)
      void openPlaylist(id).catch(() => undefined);
  };

  return { shownPlaylistId, playlist, setPlaylist, collection, loading, loadError, openPlaylist, refreshIfOpen };
}
