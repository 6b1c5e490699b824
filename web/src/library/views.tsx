import { useDeferredValue, useMemo, useState } from 'react';
import { ListPlus, Play, Plus } from 'lucide-react';
import * as api from '../api';
import type { Playlist, Track } from '../api/types';
import { playTracks } from '../player';
import { SavedQueuesList } from '../player-ui';
import { exportPlaylistText, playlistTracks, reloadLibrary, requireSession } from '../session';
import { appStore, setAppState, showNotice } from '../store';
import {
  ActionMenu,
  CollapsibleText,
  Cover,
  EmptyState,
  IconButton,
  InlineSearchField,
  ListenButtons,
  LoadingLine,
  ModalDialog,
  PageHeading,
  PlaylistCardGrid,
  runAction,
  TrackTable,
  type MenuItem,
} from '../tracks';
import { filterTracks, groupDigits, orderItems, visiblePlaylists, type PlaylistSource } from './logic';
import { useReorder } from './useReorder';

type TrackSource = 'all' | 'liked' | 'txt';

export interface LibraryViewProps {
  onAdd?: (track: Track) => void;
  onOpenPlaylist: (id: string) => unknown;
  onCreatePlaylist: () => void;
  filter: string;
  onFilter: (text: string) => void;
}

export function LibraryView({ onAdd, onOpenPlaylist, onCreatePlaylist, filter, onFilter }: LibraryViewProps) {
  const liked = appStore((s) => s.liked);
  const txt = appStore((s) => s.txt);
  const playlists = appStore((s) => s.playlists);
  const playlistsReady = appStore((s) => s.playlistsReady);
  const savedQueues = appStore((s) => s.savedQueues);
  const section = appStore((s) => s.librarySection);
  const tabs: Array<[typeof section, string, number | null]> = [
    ['tracks', 'Треки', liked.length + txt.length],
    ['playlists', 'Плейлисты', playlistsReady ? playlists.length : null],
    ['queues', 'Очереди', savedQueues.length],
  ];
  return (
    <section className="library-view">
      <PageHeading title="Моя музыка" />
      <div className="library-tabs" role="tablist">
        {tabs.map(([id, label, count]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={section === id}
            aria-label={label}
            aria-description={count === null ? undefined : String(count)}
            className={section === id ? 'library-tab active' : 'library-tab'}
            onClick={() => setAppState({ librarySection: id })}
          >
            {label}
            {count !== null && <small aria-hidden="true">{groupDigits(count)}</small>}
          </button>
        ))}
      </div>
      {section === 'tracks' && <LibraryTracks onAdd={onAdd} filter={filter} onFilter={onFilter} />}
      {section === 'playlists' && <PlaylistsList onOpen={onOpenPlaylist} onCreate={onCreatePlaylist} />}
      {section === 'queues' && <SavedQueuesList onAdd={onAdd} />}
    </section>
  );
}

function LibraryTracks({
  onAdd,
  filter,
  onFilter,
}: {
  onAdd?: (track: Track) => void;
  filter: string;
  onFilter: (t: string) => void;
}) {
  const liked = appStore((s) => s.liked);
  const txt = appStore((s) => s.txt);
  const [source, setSource] = useState<TrackSource>('all');
  const txtRows = useMemo(() => txt.map((t) => ({ ...(t as unknown as Track), likeBlocked: true })), [txt]);
  const loaded = useMemo(
    () => (source === 'liked' ? liked : source === 'txt' ? txtRows : [...liked, ...txtRows]),
    [source, liked, txtRows],
  );
  const { rows: list, move } = useReorder(loaded, source, {
    send: (rows) => {
      const ids = rows.map((t) => t.id);
      return source === 'liked'
        ? api.reorderLikedTracks(orderItems(ids, 'trackId'))
        : api.reorderLibraryTxtTracks(orderItems(ids, 'txtTrackId'));
    },
    reload: reloadLibrary,
  });
  // The field shows each key at once; the rows follow when the page has time.
  const shownFilter = useDeferredValue(filter);
  const shown = useMemo(() => filterTracks(list, shownFilter), [list, shownFilter]);
  const txtIds = useMemo(() => new Set(txt.map((t) => t.id)), [txt]);

  const remove = (track: Track) =>
    runAction(async () => {
      if (txtIds.has(track.id)) await api.removeLibraryTxtTrack(track.id);
      else await api.unlikeTrack(track.id);
      await reloadLibrary();
    });
  // Rows are dragged only in the whole list, from the first key typed on.
  const reorder =
    filter === '' && shownFilter === '' && source !== 'all'
      ? (from: number, to: number) => void runAction(() => move(from, to))
      : undefined;

  return (
    <>
      <div className="list-toolbar">
        <select aria-label="Источник треков" value={source} onChange={(e) => setSource(e.target.value as TrackSource)}>
          <option value="all">Все треки · {liked.length + txt.length}</option>
          <option value="liked">Понравившиеся · {liked.length}</option>
          <option value="txt">TXT-плейлист · {txt.length}</option>
        </select>
        <InlineSearchField label="Фильтр треков" value={filter} onChange={onFilter} />
        <button
          type="button"
          className="primary-button"
          disabled={shown.length === 0}
          onClick={() => void runAction(() => playTracks(shown, 0))}
        >
          <Play size={15} aria-hidden="true" /> Слушать
        </button>
      </div>
      <TrackTable tracks={shown} onAdd={onAdd} onRemove={remove} onReorder={reorder} toggleActive />
    </>
  );
}

const PLAYLIST_SOURCES: Array<[PlaylistSource, string]> = [
  ['all', 'Все плейлисты'],
  ['manual', 'Мои плейлисты'],
  ['soundcloud', 'Из SoundCloud'],
  ['spotify', 'Из Spotify'],
  ['yandex', 'Из Яндекс Музыки'],
  ['deezer', 'Из Deezer'],
];

export function PlaylistsList({ onOpen, onCreate }: { onOpen: (id: string) => unknown; onCreate: () => void }) {
  const playlists = appStore((s) => s.playlists);
  const userName = appStore((s) => s.session?.user.displayName ?? s.session?.user.username ?? '');
  const [source, setSource] = useState<PlaylistSource>('all');
  const [sort, setSort] = useState<'createdAt' | 'updatedAt'>('createdAt');
  const [search, setSearch] = useState('');
  const shown = visiblePlaylists(playlists, source, sort, search, String(userName));
  return (
    <>
      <div className="list-toolbar">
        <select
          aria-label="Источник плейлистов"
          value={source}
          onChange={(e) => setSource(e.target.value as PlaylistSource)}
        >
          {PLAYLIST_SOURCES.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
        <select
          aria-label="Сортировка плейлистов"
          value={sort}
          onChange={(e) => setSort(e.target.value as 'createdAt' | 'updatedAt')}
        >
          <option value="createdAt">По дате добавления</option>
          <option value="updatedAt">По дате изменения</option>
        </select>
        <InlineSearchField label="Поиск плейлистов" value={search} onChange={setSearch} />
      </div>
      {shown.length > 0 ? (
        <PlaylistCardGrid playlists={shown} onOpen={(id) => void runAction(() => onOpen(id))} />
      ) : playlists.length > 0 ? (
        <EmptyState title="Ничего не найдено" />
      ) : (
        <EmptyState
          title="Нет плейлистов"
          action={
            <button type="button" className="primary-button" onClick={onCreate}>
              <Plus size={15} aria-hidden="true" /> Создать плейлист
            </button>
          }
        />
      )}
    </>
  );
}

export interface PlaylistViewProps {
  playlist: Playlist | null;
  loading: boolean;
  error: string | null;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  filter: string;
  onFilter: (text: string) => void;
  onAdd?: (track: Track) => void;
  openPlaylist: (id: string) => Promise<void>;
  onImportTxt: (playlist: Playlist) => unknown;
  onEdit: () => void;
  onAddTracks: () => void;
  onDelete: () => void;
}

export function PlaylistView(props: PlaylistViewProps) {
  const { playlist, loading, error, busy, setBusy, filter, onFilter, onAdd, openPlaylist } = props;
  const userName = appStore((s) => s.session?.user.displayName ?? s.session?.user.username ?? '');
  const shownFilter = useDeferredValue(filter);
  const loadedRows = useMemo(() => (playlist ? playlistTracks(playlist) : []), [playlist]);
  const { rows, move } = useReorder(loadedRows, playlist?.id ?? '', {
    send: (order) =>
      api.reorderPlaylistTracks(
        playlist!.id,
        orderItems(
          order.map((t) => t.id),
          'trackId',
        ),
      ),
    reload: () => openPlaylist(playlist!.id),
  });
  if (loading) return <LoadingLine />;
  if (error) return <EmptyState title={error} />;
  if (!playlist) return null;
  const manual = playlist.sourceProvider === 'manual';
  const shown = filterTracks(rows, shownFilter);
  const txtIds = new Set((playlist.txtTracks ?? []).map((item) => item.track.id));

  const items: MenuItem[] = [];
  if (manual) {
    items.push({ label: 'Добавить треки', onSelect: props.onAddTracks });
    items.push({ label: 'Редактировать', onSelect: props.onEdit });
    items.push({ label: 'Импорт TXT', onSelect: () => void runAction(() => props.onImportTxt(playlist)) });
  } else {
    items.push({
      label: 'Синхронизировать',
      disabled: busy,
      onSelect: () => {
        setBusy(true);
        void runAction(async () => {
          await api.syncImportedPlaylist(playlist.id);
          await openPlaylist(playlist.id);
          await reloadLibrary();
          showNotice('Плейлист синхронизирован');
        }).finally(() => setBusy(false));
      },
    });
  }
  items.push({ label: 'Экспорт TXT', onSelect: () => void runAction(() => exportPlaylistText(playlist)) });
  items.push({ label: 'Удалить плейлист', danger: true, onSelect: props.onDelete });

  const remove = manual
    ? (track: Track) =>
        runAction(async () => {
          if (txtIds.has(track.id)) await api.removePlaylistTxtTrack(playlist.id, track.id);
          else await api.removeTrackFromPlaylist(playlist.id, track.id);
          await openPlaylist(playlist.id);
          await reloadLibrary();
        })
    : undefined;
  const reorder =
    manual && txtIds.size === 0 && filter === '' && shownFilter === ''
      ? (from: number, to: number) => void runAction(() => move(from, to))
      : undefined;

  return (
    <section className="playlist-view">
      <header className="playlist-hero">
        <Cover item={playlist} size={160} className="playlist-hero-cover" />
        <div className="playlist-hero-text">
          <p className="eyebrow">ПЛЕЙЛИСТ</p>
          <h1>{playlist.name}</h1>
          <CollapsibleText text={playlist.description} />
          <p className="playlist-hero-meta">
            {rows.length} треков / {playlist.sourceAuthor || userName}
          </p>
        </div>
      </header>
      <div className="list-toolbar">
        <ListenButtons tracks={rows} />
        {manual && (
          <IconButton label="Добавить треки" onClick={props.onAddTracks}>
            <ListPlus size={16} aria-hidden="true" />
          </IconButton>
        )}
        <ActionMenu label="Действия плейлиста" items={items} />
        <InlineSearchField label="Фильтр треков" value={filter} onChange={onFilter} />
      </div>
      <TrackTable
        tracks={shown}
        playbackTracks={rows}
        onAdd={onAdd}
        onRemove={remove}
        onReorder={reorder}
        toggleActive
      />
    </section>
  );
}

export function DeletePlaylistDialog({
  playlist,
  onClose,
  onDeleted,
}: {
  playlist: Playlist;
  onClose: () => void;
  onDeleted: () => void;
}) {
  const [busy, setBusy] = useState(false);
  return (
    <ModalDialog title="Удалить плейлист?" onClose={onClose} busy={busy}>
      <p>«{playlist.name}» будет удалён из аккаунта на всех устройствах.</p>
      <div className="dialog-actions">
        <button type="button" className="secondary-button" onClick={onClose}>
          Оставить
        </button>
        <button
          type="button"
          className="danger-button"
          disabled={busy}
          onClick={() => {
            setBusy(true);
            void runAction(async () => {
              if (!requireSession()) return;
              await api.deletePlaylist(playlist.id);
              await reloadLibrary().catch(() => undefined);
              onClose();
              onDeleted();
            }).finally(() => setBusy(false));
          }}
        >
          Удалить плейлист
        </button>
      </div>
    </ModalDialog>
  );
}
