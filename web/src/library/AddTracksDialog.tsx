import { useCallback, useEffect, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import * as api from '../api';
import type { Playlist, Track } from '../api/types';
import { errorText } from '../frame';
import { showNotice } from '../store';
import { Cover, InlineSearchField, ModalDialog } from '../tracks';
import {
  ADD_FAILED,
  addSelection,
  dedupeItems,
  matchesTrack,
  NOT_ADDED,
  PICK_LIMIT,
  pickerKey,
  resolvedServiceId,
  selectAll,
  type AddDeps,
  type BatchAnswer,
  type PickerItem,
} from './logic';

type Source = 'liked' | 'txt' | 'playlists';

const SOURCES: Array<[Source, string]> = [
  ['liked', 'Понравившиеся'],
  ['txt', 'TXT-плейлист'],
  ['playlists', 'Плейлисты'],
];

const PROVIDER_WORDS: Record<string, string> = {
  soundcloud: 'SoundCloud',
  spotify: 'Spotify',
  yandex: 'Яндекс Музыка',
  deezer: 'Deezer',
};

// Resolved service ids live as long as the page: a retry does not ask again.
const memo = new Map<string, string>();

export interface AddTracksDialogProps {
  playlist: Playlist;
  onClose: () => void;
  onAdded: (playlist: Playlist, added: number, skipped: number) => void;
  deps?: Omit<AddDeps, 'progress' | 'added'>;
}

export function AddTracksDialog({ playlist, onClose, onAdded, deps }: AddTracksDialogProps) {
  const [source, setSource] = useState<Source>('liked');
  const [chosen, setChosen] = useState<Playlist | null>(null);
  const [items, setItems] = useState<PickerItem[] | null>(null);
  const [lists, setLists] = useState<Playlist[] | null>(null);
  const [selection, setSelection] = useState<Map<string, PickerItem>>(() => new Map());
  const [filter, setFilter] = useState('');
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [inPlaylist, setInPlaylist] = useState<Set<string>>(
    () => new Set((playlist.tracks ?? []).map((i) => i.track.id)),
  );
  const generation = useRef(0);
  const [attempt, setAttempt] = useState(0);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    setItems(null);
    setLists(null);
    try {
      if (source === 'liked') {
        const liked = await api.listLikedTracks();
        if (mine === generation.current) setItems(dedupeItems(liked ?? []));
      } else if (source === 'txt') {
        const txt = await api.listLibraryTxtTracks();
        if (mine === generation.current) setItems(dedupeItems((txt ?? []).map((t) => ({ ...t, libraryTxtId: t.id }))));
      } else if (!chosen) {
        const all = await api.listPlaylists();
        if (mine === generation.current) setLists((all ?? []).filter((p) => p.id !== playlist.id));
      } else {
        const full = await api.getPlaylist(chosen.id);
        const rows = [...(full?.tracks ?? []), ...(full?.txtTracks ?? [])].map((i) => i.track as PickerItem);
        if (mine === generation.current) setItems(dedupeItems(rows));
      }
    } catch (e) {
      if (mine === generation.current) setError(errorText(e, 'Не удалось загрузить треки'));
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [source, chosen, playlist.id]);

  useEffect(() => {
    void load();
  }, [load, attempt]);

  const needle = filter.toLowerCase();
  const shownItems = (items ?? []).filter((t) => matchesTrack(t, filter));
  const shownLists = (lists ?? []).filter((p) =>
    `${p.name.toLowerCase()} ${(p.sourceAuthor ?? '').toLowerCase()}`.includes(needle),
  );
  const selectable = shownItems.filter((t) => {
    const id = resolvedServiceId(t);
    return !(id && inPlaylist.has(id));
  });
  const allSelected = selectable.length > 0 && selectable.every((t) => selection.has(pickerKey(t)));

  const toggle = (item: PickerItem) =>
    setSelection((prev) => {
      const next = new Map(prev);
      const key = pickerKey(item);
      if (next.has(key)) next.delete(key);
      else if (next.size < PICK_LIMIT) next.set(key, item);
      return next;
    });

  const changeSource = (next: Source) => {
    setSource(next);
    setChosen(null);
    setFilter('');
  };

  const add = async () => {
    setBusy(true);
    try {
      const outcome = await addSelection(playlist.id, selection, memo, {
        addLibraryTxtToPlaylist:
          deps?.addLibraryTxtToPlaylist ?? (api.addLibraryTxtToPlaylist as AddDeps['addLibraryTxtToPlaylist']),
        addTracksToPlaylist:
          deps?.addTracksToPlaylist ?? ((id, ids) => api.addTracksToPlaylist(id, ids) as Promise<BatchAnswer>),
        resolveTrack: deps?.resolveTrack ?? api.resolveTrack,
        progress: setProgress,
        added: (answer, keys) => {
          const done = new Set(keys);
          setSelection((prev) => new Map([...prev].filter(([key]) => !done.has(key))));
          setInPlaylist(new Set((answer.playlist?.tracks ?? []).map((i) => i.track.id)));
          onAdded(answer.playlist, answer.addedCount, answer.skippedCount);
        },
      });
      // A lost network or the rate limit stopped the run: that is what the listener needs to read.
      if (outcome.stopped) showNotice(errorText(outcome.stopped, ADD_FAILED));
      else if (outcome.remaining.length) showNotice(NOT_ADDED(outcome.remaining.length));
      else onClose();
    } catch (e) {
      showNotice(errorText(e, ADD_FAILED));
    } finally {
      setBusy(false);
      setProgress('');
    }
  };

  const showTracks = items !== null && !error && (source !== 'playlists' || chosen);
  return (
    <ModalDialog title="Добавить треки" wide busy={busy} onClose={onClose} className="add-tracks-dialog">
      <div className="library-tabs" role="tablist">
        {SOURCES.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={source === id}
            className={source === id ? 'library-tab active' : 'library-tab'}
            onClick={() => changeSource(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="list-toolbar">
        {chosen && (
          <button type="button" className="secondary-button" onClick={() => setChosen(null)}>
            <ChevronLeft size={15} aria-hidden="true" /> {chosen.name}
          </button>
        )}
        <InlineSearchField label="Поиск треков" placeholder="Поиск…" value={filter} onChange={setFilter} />
        {showTracks && (
          <button
            type="button"
            className="secondary-button"
            disabled={busy || selectable.length === 0}
            onClick={() =>
              setSelection((prev) =>
                allSelected
                  ? new Map([...prev].filter(([key]) => !selectable.some((t) => pickerKey(t) === key)))
                  : selectAll(prev, selectable),
              )
            }
          >
            {allSelected ? 'Снять выбор' : 'Выбрать все'}
          </button>
        )}
      </div>
      <div className="picker-list">
        {loading && <p className="loading">Загружаем…</p>}
        {error && (
          <div className="picker-error" role="alert">
            <p>{error}</p>
            <button type="button" className="secondary-button" onClick={() => setAttempt((n) => n + 1)}>
              Повторить
            </button>
          </div>
        )}
        {!loading &&
          !error &&
          source === 'playlists' &&
          !chosen &&
          lists &&
          (shownLists.length === 0 ? (
            <p className="picker-empty">Плейлисты не найдены</p>
          ) : (
            shownLists.map((p) => (
              <button
                key={p.id}
                type="button"
                className="picker-row"
                onClick={() => {
                  setChosen(p);
                  setFilter('');
                }}
              >
                <Cover item={p} size={40} />
                <span className="picker-row-text">
                  <span className="picker-row-title" title={p.name}>
                    {p.name}
                  </span>
                  <span className="picker-row-sub">
                    {p.sourceAuthor ||
                      (p.sourceProvider === 'manual'
                        ? 'Мой плейлист'
                        : (PROVIDER_WORDS[p.sourceProvider] ?? p.sourceProvider))}
                  </span>
                </span>
                <span className="picker-row-count">{p.trackCount ?? 0}</span>
                <ChevronRight size={16} aria-hidden="true" />
              </button>
            ))
          ))}
        {!loading &&
          showTracks &&
          (shownItems.length === 0 ? (
            <p className="picker-empty">Треки не найдены</p>
          ) : (
            shownItems.map((item) => {
              const key = pickerKey(item);
              const id = resolvedServiceId(item);
              const already = !!id && inPlaylist.has(id);
              return (
                <label key={key} className={already ? 'picker-row disabled' : 'picker-row'}>
                  <input
                    type="checkbox"
                    disabled={already || busy}
                    checked={selection.has(key)}
                    onChange={() => toggle(item)}
                  />
                  <Cover item={item as Track} size={40} />
                  <span className="picker-row-text">
                    <span className="picker-row-title" title={item.title}>
                      {item.title}
                    </span>
                    <span className="picker-row-sub">{item.artist}</span>
                  </span>
                  {already && <span className="picker-row-count">Уже в плейлисте</span>}
                </label>
              );
            })
          ))}
      </div>
      <footer className="dialog-actions">
        <span className="picker-status" role="status">
          {progress || `Выбрано: ${selection.size}`}
        </span>
        <button
          type="button"
          className="primary-button"
          disabled={busy || selection.size === 0}
          onClick={() => void add()}
        >
          {busy && <span className="spinner" aria-hidden="true" />}
          {selection.size > 0 ? `Добавить (${selection.size})` : 'Добавить'}
        </button>
      </footer>
    </ModalDialog>
  );
}
