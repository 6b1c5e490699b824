// Provider collections added to and removed from the library.
import * as api from '../api/endpoints';
import type { CatalogItem, Playlist } from '../api/types';
import { collectionKey, findLibraryCollection } from '../search-model';
import { appStore, setAppState, showNotice } from '../store';
import { saveLibraryCache } from './libraryCache';
import { nextPlaylistGeneration, reloadPlaylists } from './libraryLoads';
import { isCurrentSession, requireSession } from './storedSession';

const COLLECTION_TYPES = new Set(['album', 'albums', 'playlist', 'playlists']);

type CollectionItem = Pick<CatalogItem, 'type' | 'sourceProvider' | 'id' | 'url'>;

function importCollection(item: CollectionItem): Promise<Playlist> {
  const type = item.type === 'album' || item.type === 'albums' ? 'album' : 'playlist';
  switch (item.sourceProvider) {
    case 'spotify':
      return api.importSpotifyCollection({ type, id: item.id });
    case 'yandex':
      return api.importYandexCollection({ type, id: item.id });
    case 'deezer':
      return api.importDeezerCollection({ type, id: item.id });
    default:
      return api.importSoundCloudCollection({ type, id: item.id, url: item.url });
  }
}

export async function toggleCollectionInLibrary(item: CollectionItem): Promise<void> {
  if (!COLLECTION_TYPES.has(item.type)) return;
  if (!requireSession()) return;
  const session = appStore.getState().session!;
  const key = collectionKey(item);
  if (appStore.getState().pendingCollections.includes(key)) return;
  setAppState((s) => ({ pendingCollections: [...s.pendingCollections, key] }));
  try {
    const state = appStore.getState();
    const match = findLibraryCollection(item, state.playlists);
    if (!state.playlistsReady && !match) {
      await reloadPlaylists(session);
      return;
    }
    let removed: boolean;
    if (match) {
      await api.deletePlaylist(match.id);
      if (!isCurrentSession(session)) return;
      nextPlaylistGeneration();
      setAppState((s) => ({ playlists: s.playlists.filter((p) => p.id !== match.id) }));
      removed = true;
    } else {
      const created = await importCollection(item);
      if (!isCurrentSession(session)) return;
      nextPlaylistGeneration();
      setAppState((s) => ({
        playlists: [created, ...s.playlists.filter((p) => p.id !== created.id && !findLibraryCollection(item, [p]))],
      }));
      removed = false;
    }
    saveLibraryCache(session);
    showNotice(removed ? 'Подборка удалена из библиотеки' : 'Подборка добавлена в библиотеку');
    void reloadPlaylists(session).catch(() => undefined);
  } catch (error) {
    if (isCurrentSession(session)) throw error;
  } finally {
    if (isCurrentSession(session)) {
      setAppState((s) => ({ pendingCollections: s.pendingCollections.filter((k) => k !== key) }));
    }
  }
}
