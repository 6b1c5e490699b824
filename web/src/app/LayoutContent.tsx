import type { Playlist, User } from '../api/types';
import { LibraryView, PlaylistView } from '../library';
import { openCatalogCollection } from '../routing';
import { CatalogCollectionView, SearchView } from '../search';
import { importTxtIntoPlaylist } from '../session';
import { SettingsPage } from '../settings';
import { appStore } from '../store';
import { DownloadsView, EmptyState, HomeView, LoadingLine, runAction } from '../tracks';
import { importLocalAudio } from './importLocalAudio';
import type { LayoutDialogs } from './useLayoutDialogs';
import type { RouteLoad } from './useRouteLoad';
import { ViewBoundary } from './ViewBoundary';

export interface LayoutContentProps {
  user: User;
  route: RouteLoad;
  dialogs: LayoutDialogs;
  filter: string;
  onFilter: (filter: string) => void;
  busy: boolean;
  setBusy: (busy: boolean) => void;
}

/** The view the route names, in the layout's content area; a view that fails shows its own error. */
export function LayoutContent(props: LayoutContentProps) {
  const view = appStore((s) => s.view);
  const routeKey = appStore((s) => s.routePlaylistId ?? '');
  return (
    <ViewBoundary key={`${view}:${routeKey}`}>
      <RoutedView {...props} />
    </ViewBoundary>
  );
}

function RoutedView({ user, route, dialogs, filter, onFilter, busy, setBusy }: LayoutContentProps) {
  const view = appStore((s) => s.view);
  const routeCollection = appStore((s) => s.routeCollection);
  const { playlist, collection, loading, loadError, openPlaylist } = route;
  const { onAdd } = dialogs;

  const importTxt = async (target: Playlist) => {
    const updated = await importTxtIntoPlaylist(target);
    if (updated) await openPlaylist(target.id);
  };

  if (view === 'home') return <HomeView onAdd={onAdd} />;
  if (view === 'search') return <SearchView key={user.id} onAdd={onAdd} onOpenCollection={openCatalogCollection} />;
  if (view === 'library')
    return (
      <LibraryView
        onAdd={onAdd}
        onOpenPlaylist={openPlaylist}
        onCreatePlaylist={dialogs.createPlaylist}
        filter={filter}
        onFilter={onFilter}
      />
    );
  if (view === 'playlist')
    return (
      <PlaylistView
        playlist={playlist}
        loading={loading}
        error={loadError}
        busy={busy}
        setBusy={setBusy}
        filter={filter}
        onFilter={onFilter}
        onAdd={onAdd}
        openPlaylist={openPlaylist}
        onImportTxt={importTxt}
        onEdit={() => dialogs.setDialog('edit')}
        onAddTracks={() => dialogs.setPickerOpen(true)}
        onDelete={() => dialogs.setDeleteOpen(true)}
      />
    );
  if (view === 'collection') {
    const key = routeCollection ? `${routeCollection.type}:${routeCollection.id}` : '';
    if (loading) return <LoadingLine />;
    if (loadError) return <EmptyState title={loadError} />;
    return collection ? <CatalogCollectionView key={key} collection={collection} onAdd={onAdd} /> : null;
  }
  if (view === 'downloads') return <DownloadsView onAdd={onAdd} onImport={() => runAction(importLocalAudio)} />;
  return <SettingsPage />;
}
