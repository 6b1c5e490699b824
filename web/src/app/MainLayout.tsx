import './app.css';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { ChevronLeft, ChevronRight, Download, House, Link2, LibraryBig, ListMusic, PanelLeftClose, PanelLeftOpen, Plus, Search, Timer } from 'lucide-react';
import * as api from '../api';
import type { CatalogItem, Playlist, Track } from '../api/types';
import { AuthDialog, ProfileSetupForm } from '../account';
import { basePath, navigateTo, TitleBar } from '../frame';
import { relativeAppPath } from '../frame/env';
import { AddTracksDialog, addedNotice, DeletePlaylistDialog, LibraryView, newestFirst, PlaylistView } from '../library';
import { next, pause, previous, toggle } from '../player';
import {
  AddToPlaylistDialog,
  EqualizerDialog,
  formatTime,
  PanelResizer,
  PlayerBar,
  PlayerToast,
  PlaylistEditor,
  RightPanel,
  SaveQueueDialog,
  SleepTimerDialog,
  usePanelWidths,
} from '../player-ui';
import { backToSearch, collectionPath, openCatalogCollection } from '../routing';
import { isProfileIncomplete } from '../search-model';
import { importTxtIntoPlaylist as importTxtLines, reloadLibrary, requireSession, ShareDialog } from '../session';
import { appStore, setAppState, showNotice, type RouteCollection, type View } from '../store';
import { Cover, DownloadsView, EmptyState, HomeView, LoadingLine, ModalDialog, runAction } from '../tracks';
import { closeMenus, inAppLinkPath, layoutKeyAction } from './layoutKeys';
import { loadSession } from './sessionLayer';

export const LOCAL_IMPORT_DESKTOP_ONLY = 'Добавление файлов доступно в приложении для Windows.';
export const LIBRARY_RELOAD_MS = 60_000;
export const COLLAPSED_NAV = 100;

/** Views that arrive with their own work plug in here (search, catalog pages, settings). */
export interface PluggedViews {
  search?: ComponentType<{ onAdd: (track: Track) => void; onOpenCollection: (item: CatalogItem) => void }>;
  collection?: ComponentType<{ collection: unknown; onAdd: (track: Track) => void }>;
  settings?: ComponentType;
  importByLink?: ComponentType<{ onClose: () => void; onImported: (playlistId: string) => void }>;
  lyricsFull?: ComponentType;
  lyrics?: ReactNode;
}

export const pluggedViews: PluggedViews = {};

export function plugViews(views: PluggedViews): void {
  Object.assign(pluggedViews, views);
}

/** Adds the picked audio files to the downloads list (shell only). */
export async function importLocalAudio(): Promise<void> {
  const desktop = typeof window === 'undefined' ? undefined : window.desktop;
  if (!desktop) {
    showNotice(LOCAL_IMPORT_DESKTOP_ONLY);
    return;
  }
  const added = await desktop.importAudio();
  const count = Array.isArray(added) ? added.length : 0;
  if (count > 0) {
    setAppState({ view: 'downloads' });
    showNotice(`Добавлено файлов: ${count}`);
  }
}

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

export function PlaylistChoiceDialog({ onClose, onCreate, onImport }: { onClose: () => void; onCreate: () => void; onImport?: () => void }) {
  return (
    <ModalDialog title="Плейлисты" onClose={onClose}>
      <p>Выберите, что хотите сделать</p>
      <div className="choice-buttons">
        <button type="button" className="choice-button" onClick={onCreate}>
          <ListMusic size={22} aria-hidden="true" />
          <span>Создать плейлист</span>
          <small>Соберите свой список треков</small>
        </button>
        {onImport && (
          <button type="button" className="choice-button" onClick={onImport}>
            <Link2 size={22} aria-hidden="true" />
            <span>Добавить существующий</span>
            <small>Импортировать по ссылке</small>
          </button>
        )}
      </div>
    </ModalDialog>
  );
}

// Strict mode mounts twice; the start-up flow runs once per page.
let startedApp = false;

type PlaylistDialog = null | 'choice' | 'new' | 'edit' | 'import';

export function MainLayout() {
  const ready = appStore((s) => s.ready);
  const session = appStore((s) => s.session);
  const view = appStore((s) => s.view);
  const routePlaylistId = appStore((s) => s.routePlaylistId);
  const routeCollection = appStore((s) => s.routeCollection);
  const routeVersion = appStore((s) => s.routeVersion);
  const searchSubmittedQuery = appStore((s) => s.searchSubmittedQuery);
  const searchCategory = appStore((s) => s.searchCategory);
  const panel = appStore((s) => s.panel);
  const lyricsFull = appStore((s) => s.lyricsFull);
  const modal = appStore((s) => s.modal);
  const playlists = appStore((s) => s.playlists);
  const sleepDeadline = appStore((s) => s.sleepDeadline);
  const sleepAtEnd = appStore((s) => s.sleepAtEnd);

  const widths = usePanelWidths();
  const [shownPlaylistId, setShownPlaylistId] = useState<string | null>(null);
  const [playlist, setPlaylist] = useState<Playlist | null>(null);
  const [collection, setCollection] = useState<unknown>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const generation = useRef(0);
  const [dialog, setDialog] = useState<PlaylistDialog>(null);
  const [waitingTrack, setWaitingTrack] = useState<Track | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [saveQueueOpen, setSaveQueueOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [filter, setFilter] = useState('');
  const [now, setNow] = useState(() => Date.now());
  const content = useRef<HTMLDivElement>(null);

  const userId = session?.user.id ?? null;
  const incomplete = !!session && isProfileIncomplete(session.user);
  const active = ready && !!session && !incomplete;
  const activeRef = useRef(active);
  activeRef.current = active;
  const path = routeCollection ? collectionPath(routeCollection) : null;

  // Mount: start-up, the clock, the periodic and on-focus library reload.
  useEffect(() => {
    if (!startedApp) {
      startedApp = true;
      void loadSession().then((session) => session.startApp());
    }
    const clock = setInterval(() => setNow(Date.now()), 1000);
    const reload = () => {
      if (appStore.getState().session) void reloadLibrary().catch(() => undefined);
    };
    const timer = setInterval(reload, LIBRARY_RELOAD_MS);
    window.addEventListener('focus', reload);
    return () => {
      pause();
      clearInterval(clock);
      clearInterval(timer);
      window.removeEventListener('focus', reload);
    };
  }, []);

  // Route load: every change starts a new generation; late answers are dropped.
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
        (error: unknown) => current() && (setLoadError(error instanceof Error ? error.message : String(error)), setLoading(false)),
      );
    } else if (view === 'collection' && routeCollection) {
      setLoading(true);
      loadCollection(routeCollection).then(
        (answer) => current() && (setCollection(answer), setLoading(false)),
        (error: unknown) => current() && (setLoadError(error instanceof Error ? error.message : String(error)), setLoading(false)),
      );
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, userId, incomplete, view, routePlaylistId, path]);

  const scrollTo = useCallback(() => {
    const area = content.current;
    if (area) area.scrollTo({ top: appStore.getState().routeScroll, behavior: 'instant' });
  }, []);

  useLayoutEffect(() => {
    scrollTo();
    setFilter('');
  }, [view, routePlaylistId, path, searchSubmittedQuery, searchCategory, routeVersion, scrollTo]);

  useLayoutEffect(() => {
    if (!loading && view !== 'search') scrollTo();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loading, playlist, collection, routeVersion]);

  // Keys and pointer presses on the document.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!activeRef.current) return;
      const action = layoutKeyAction(event);
      if (!action) return;
      if (action === 'close-menus') {
        closeMenus();
        return;
      }
      event.preventDefault();
      if (action === 'search') {
        setAppState((s) => ({ view: 'search', searchQuery: s.searchSubmittedQuery }));
        setTimeout(() => (document.getElementById('music-search') as HTMLInputElement | null)?.focus(), 50);
      } else if (action === 'toggle') toggle();
      else if (action === 'next') next();
      else previous();
    };
    const onPointer = (event: PointerEvent) => closeMenus(document, event.target as Node | null);
    const onClick = (event: MouseEvent) => {
      const target = inAppLinkPath(event, window.location.href, !!window.desktop);
      if (target === null) return;
      event.preventDefault();
      navigateTo(relativeAppPath(target.split('?')[0], basePath) + (target.includes('?') ? target.slice(target.indexOf('?')) : ''));
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onPointer);
    document.addEventListener('click', onClick, true);
    document.addEventListener('auxclick', onClick, true);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPointer);
      document.removeEventListener('click', onClick, true);
      document.removeEventListener('auxclick', onClick, true);
    };
  }, []);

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

  // A playlist that changed while it is the one open is shown again from the service.
  const refreshIfOpen = (id: string) => {
    const state = appStore.getState();
    if (state.view === 'playlist' && state.routePlaylistId === id && shownPlaylistId === id) void openPlaylist(id).catch(() => undefined);
  };

  const onAdd = useCallback((track: Track) => {
    if (requireSession()) setWaitingTrack(track);
  }, []);

  const createPlaylist = () => {
    if (requireSession()) setDialog('choice');
  };

  const importTxt = async (target: Playlist) => {
    const updated = await importTxtLines(target);
    if (updated) await openPlaylist(target.id);
  };

  const onPicked = (updated: Playlist, added: number, skipped: number) => {
    if (updated) setPlaylist(updated);
    void reloadLibrary().catch(() => undefined);
    showNotice(addedNotice(added, skipped));
  };

  if (!active) {
    let inner: ReactNode = <p className="loading" role="status">загрузка...</p>;
    if (ready && session) inner = <ProfileSetupForm key={session.user.id} user={session.user} />;
    else if (ready) inner = <AuthDialog required />;
    return (
      <div className="desktop-shell sign-in-frame">
        <TitleBar />
        <div className="main-area sign-in-area">
          <div className="content">{inner}</div>
        </div>
        <PlayerToast />
      </div>
    );
  }

  const user = session!.user;
  const collapsed = widths.navWidth <= COLLAPSED_NAV;
  const classes = ['desktop-shell'];
  if (panel) classes.push('with-panel');
  if (collapsed) classes.push('nav-collapsed');
  const navItems: Array<[View, string, ReactNode]> = [
    ['home', 'Главная', <House key="i" aria-hidden="true" />],
    ['search', 'Поиск', <Search key="i" aria-hidden="true" />],
    ['library', 'Моя музыка', <LibraryBig key="i" aria-hidden="true" />],
  ];
  if (window.desktop) navItems.push(['downloads', 'Скачанное', <Download key="i" aria-hidden="true" />]);
  const manual = playlist?.sourceProvider === 'manual';
  const Search_ = pluggedViews.search;
  const Collection = pluggedViews.collection;
  const Settings = pluggedViews.settings;
  const ImportByLink = pluggedViews.importByLink;
  const LyricsFull = pluggedViews.lyricsFull;

  let main: ReactNode;
  if (view === 'home') main = <HomeView onAdd={onAdd} />;
  else if (view === 'search') main = Search_ ? <Search_ key={user.id} onAdd={onAdd} onOpenCollection={openCatalogCollection} /> : <EmptyState title="Поиск" />;
  else if (view === 'library')
    main = <LibraryView onAdd={onAdd} onOpenPlaylist={openPlaylist} onCreatePlaylist={createPlaylist} filter={filter} onFilter={setFilter} />;
  else if (view === 'playlist')
    main = (
      <PlaylistView
        playlist={playlist}
        loading={loading}
        error={loadError}
        busy={busy}
        setBusy={setBusy}
        filter={filter}
        onFilter={setFilter}
        onAdd={onAdd}
        openPlaylist={openPlaylist}
        onImportTxt={importTxt}
        onEdit={() => setDialog('edit')}
        onAddTracks={() => setPickerOpen(true)}
        onDelete={() => setDeleteOpen(true)}
      />
    );
  else if (view === 'collection') {
    const key = routeCollection ? `${routeCollection.type}:${routeCollection.id}` : '';
    if (loading) main = <LoadingLine />;
    else if (loadError) main = <EmptyState title={loadError} />;
    else main = Collection && collection ? <Collection key={key} collection={collection} onAdd={onAdd} /> : null;
  } else if (view === 'downloads') main = <DownloadsView onAdd={onAdd} onImport={() => runAction(importLocalAudio)} />;
  else main = Settings ? <Settings /> : <EmptyState title="Настройки" />;

  return (
    <div className={classes.join(' ')} style={widths.style}>
      <TitleBar />
      <nav className="sidebar" aria-label="Навигация">
        <PanelResizer side="left" value={widths.navWidth} onChange={widths.setNavWidth} />
        {navItems.map(([id, label, icon]) => (
          <button
            key={id}
            type="button"
            className={view === id ? 'nav-item active' : 'nav-item'}
            aria-label={label}
            aria-current={view === id ? 'page' : undefined}
            title={label}
            onClick={() => setAppState((s) => (id === 'search' ? { view: id, searchQuery: s.searchSubmittedQuery } : { view: id }))}
          >
            {icon}
            <span className="nav-label">{label}</span>
          </button>
        ))}
        <div className="nav-section">
          <span className="nav-caption nav-label">Плейлисты</span>
          <button
            type="button"
            className="icon-button"
            aria-label={collapsed ? 'Развернуть панель' : 'Свернуть панель'}
            title={collapsed ? 'Развернуть панель' : 'Свернуть панель'}
            onClick={() => widths.setNavWidth(collapsed ? 208 : 72)}
          >
            {collapsed ? <PanelLeftOpen size={16} aria-hidden="true" /> : <PanelLeftClose size={16} aria-hidden="true" />}
          </button>
          <button type="button" className="icon-button" aria-label="Создать плейлист" title="Создать плейлист" onClick={createPlaylist}>
            <Plus size={16} aria-hidden="true" />
          </button>
        </div>
        <div className="nav-playlists">
          {newestFirst(playlists).map((p) => (
            <button
              key={p.id}
              type="button"
              className={view === 'playlist' && shownPlaylistId === p.id && routePlaylistId === p.id ? 'nav-item nav-playlist active' : 'nav-item nav-playlist'}
              title={p.name}
              onClick={() => void runAction(() => openPlaylist(p.id))}
            >
              <Cover item={p} size={28} />
              <span className="nav-label">{p.name}</span>
            </button>
          ))}
        </div>
        <button type="button" className="nav-item nav-profile" aria-label="Профиль" onClick={() => setAppState({ view: 'settings' })}>
          {user.avatarUrl ? <img className="nav-avatar" src={user.avatarUrl} alt="" /> : <span className="nav-avatar" aria-hidden="true" />}
          <span className="nav-label">{user.displayName || user.username || ''}</span>
          <ChevronRight size={15} aria-hidden="true" />
        </button>
      </nav>
      <div className="main-area">
        <div className="top-bar">
          {view === 'playlist' && (
            <button type="button" className="back-button" onClick={() => setAppState({ view: 'library', librarySection: 'playlists' })}>
              <ChevronLeft size={16} aria-hidden="true" /> Плейлисты
            </button>
          )}
          {view === 'collection' && (
            <button type="button" className="back-button" onClick={backToSearch}>
              <ChevronLeft size={16} aria-hidden="true" /> Поиск
            </button>
          )}
          {(sleepDeadline !== null || sleepAtEnd) && (
            <button type="button" className="sleep-status" onClick={() => setAppState({ modal: 'sleep' })}>
              <Timer size={15} aria-hidden="true" />
              {sleepAtEnd ? 'До конца трека' : formatTime(Math.max(0, ((sleepDeadline ?? now) - now) / 1000))}
            </button>
          )}
        </div>
        <div className="content" ref={content} key={view}>
          {main}
        </div>
      </div>
      {panel && (
        <RightPanel width={widths.queueWidth} onWidthChange={widths.setQueueWidth} onAdd={onAdd} lyrics={pluggedViews.lyrics} onSaveQueue={() => setSaveQueueOpen(true)} onLyricsFull={() => setAppState({ lyricsFull: true })} />
      )}
      <PlayerBar onAdd={onAdd} />
      {lyricsFull && LyricsFull && <LyricsFull />}
      <PlayerToast />
      {modal === 'auth' && <AuthDialog />}
      {modal === 'eq' && <EqualizerDialog />}
      {modal === 'sleep' && <SleepTimerDialog />}
      <ShareDialog />
      {dialog === 'choice' && <PlaylistChoiceDialog onClose={() => setDialog(null)} onCreate={() => setDialog('new')} onImport={ImportByLink ? () => setDialog('import') : undefined} />}
      {(dialog === 'new' || (dialog === 'edit' && playlist)) && (
        <PlaylistEditor
          playlist={dialog === 'edit' ? playlist : null}
          onClose={() => setDialog(null)}
          onSaved={(id) => void runAction(() => openPlaylist(id))}
        />
      )}
      {pickerOpen && playlist && manual && <AddTracksDialog playlist={playlist} onClose={() => setPickerOpen(false)} onAdded={onPicked} />}
      {dialog === 'import' && ImportByLink && (
        <ImportByLink
          onClose={() => setDialog(null)}
          onImported={(id) => {
            setDialog(null);
            setWaitingTrack(null);
            setAppState({ view: 'playlist', routePlaylistId: id });
          }}
        />
      )}
      {waitingTrack && dialog === null && (
        <AddToPlaylistDialog track={waitingTrack} onClose={() => setWaitingTrack(null)} onCreate={() => setDialog('choice')} onAdded={refreshIfOpen} />
      )}
      {saveQueueOpen && <SaveQueueDialog onClose={() => setSaveQueueOpen(false)} />}
      {deleteOpen && playlist && (
        <DeletePlaylistDialog
          playlist={playlist}
          onClose={() => setDeleteOpen(false)}
          onDeleted={() => setAppState({ view: 'library', librarySection: 'playlists' })}
        />
      )}
    </div>
  );
}
