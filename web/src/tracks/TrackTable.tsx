import { memo, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { Download, Heart, ListEnd, ListPlus, ListStart, Play, Share2, Trash2 } from 'lucide-react';
import type { Track } from '../api/types';
import { enqueue, playTracks, toggle } from '../player';
import { canDownload, downloadTracks, isStoredTrack, sameTrack, SHARE_EVENT, toggleLike } from '../session';
import { appStore } from '../store';
import { formatTime } from './format';
import { ActionMenu, type MenuItem } from './ActionMenu';
import { Cover, EmptyState, IconButton } from './controls';
import { rowAfterKey, slotOffset, type RowSlots } from './rowWindow';
import { runAction } from './runAction';
import { focusCell, useRowWindow } from './useRowWindow';

export type PlaybackSource = 'server' | 'downloads';

export interface TrackTableProps {
  tracks: Track[];
  playbackTracks?: Track[];
  onAdd?: (track: Track) => void;
  onRemove?: (track: Track, index: number) => unknown;
  onReorder?: (from: number, to: number) => void;
  playbackSource?: PlaybackSource;
  toggleActive?: boolean;
  emptyText?: string;
  likeStatus?: (track: Track) => boolean | null;
  onLike?: (track: Track) => unknown;
}

/** Whether a row may show its heart at all. */
export function showsHeart(track: Track, source: PlaybackSource): boolean {
  return !(
    track.likeBlocked ||
    track.publicProfileEntry?.playlistId ||
    'resolvedTrackId' in track ||
    source === 'downloads' ||
    isStoredTrack(track)
  );
}

export function shareTrack(track: Track): void {
  window.dispatchEvent(new CustomEvent(SHARE_EVENT, { detail: track }));
}

/** The items of a row's menu, in their order. */
export function rowMenuItems(
  track: Track,
  index: number,
  options: {
    source: PlaybackSource;
    downloaded: boolean;
    onAdd?: (track: Track) => void;
    onRemove?: (track: Track, index: number) => unknown;
  },
): MenuItem[] {
  const items: MenuItem[] = [
    { label: 'Поделиться', icon: Share2, onSelect: () => shareTrack(track) },
    { label: 'Играть следующим', icon: ListStart, onSelect: () => enqueue(track, true, options.source) },
    { label: 'Добавить в очередь', icon: ListEnd, onSelect: () => enqueue(track, false, options.source) },
    { label: 'Добавить в плейлист', icon: ListPlus, onSelect: () => options.onAdd?.(track) },
  ];
  if (canDownload(track) && !options.downloaded) {
    items.push({
      label: 'Скачать трек',
      icon: Download,
      onSelect: () => void runAction(() => downloadTracks([track])),
    });
  }
  if (options.onRemove) {
    const remove = options.onRemove;
    items.push({
      label: 'Удалить из списка',
      icon: Trash2,
      danger: true,
      onSelect: () => void runAction(() => remove(track, index)),
    });
  }
  return items;
}

/** Which cell of its row holds `target`, counted from 0. */
function cellOf(target: EventTarget, row: HTMLElement): number {
  const cell = (target as HTMLElement).closest?.('[role=cell]');
  return cell ? Array.prototype.indexOf.call(row.querySelectorAll('[role=cell]'), cell) : 0;
}

function PlayingBars() {
  return (
    <span className="playing-bars" aria-hidden="true">
      <i />
      <i />
      <i />
    </span>
  );
}

/** What every row calls back into; one object for the whole table, read at call time. */
interface RowActions {
  play(track: Track, index: number, selected: boolean): void;
  like(track: Track): void;
  dragStart(index: number): void;
  dragEnd(): void;
  drop(from: number | null, to: number): void;
  dragFrom(): number | null;
  key(event: KeyboardEvent<HTMLDivElement>, index: number): void;
}

interface TrackRowProps {
  track: Track;
  index: number;
  selected: boolean;
  playing: boolean;
  downloaded: boolean;
  /** The heart's state; undefined when the row shows none. */
  heart: boolean | null | undefined;
  draggable: boolean;
  dragging: boolean;
  source: PlaybackSource;
  onAdd?: (track: Track) => void;
  onRemove?: (track: Track, index: number) => unknown;
  actions: RefObject<RowActions>;
  focusCarry: RefObject<FocusCarry | null>;
}

/** A focus on its way from a row's old element to its new one, within one commit. */
interface FocusCarry {
  owner: string;
  cell: number;
}

const TrackRow = memo(function TrackRow({
  track,
  index,
  selected,
  playing,
  downloaded,
  heart,
  draggable,
  dragging,
  source,
  onAdd,
  onRemove,
  actions,
  focusCarry,
}: TrackRowProps) {
  const act = () => actions.current;
  const element = useRef<HTMLDivElement>(null);
  const owner = `${index}:${track.id}`;
  // Elements are handed from track to track as the list scrolls: a focus inside goes
  // with its track to the element that shows it now (the table drops it when the track
  // is no longer drawn, as for a row taken out of the document).
  useLayoutEffect(() => {
    const row = element.current;
    const carried = focusCarry.current;
    if (row && carried?.owner === owner) {
      focusCarry.current = null;
      focusCell(row, carried.cell);
    }
    return () => {
      const focused = document.activeElement;
      if (row && focused && row.contains(focused)) focusCarry.current = { owner, cell: cellOf(focused, row) };
    };
  }, [owner, focusCarry]);
  const classes = ['track-row'];
  if (selected) classes.push('selected');
  if (dragging) classes.push('dragging');
  return (
    <div
      ref={element}
      className={classes.join(' ')}
      role="row"
      aria-rowindex={index + 2}
      draggable={draggable}
      onKeyDown={(e) => act().key(e, index)}
      onDragStart={
        draggable
          ? (e) => {
              act().dragStart(index);
              e.dataTransfer.effectAllowed = 'move';
              e.dataTransfer.setData('text/plain', String(index));
            }
          : undefined
      }
      onDragOver={draggable ? (e) => e.preventDefault() : undefined}
      onDragEnd={() => act().dragEnd()}
      onDrop={
        draggable
          ? (e) => {
              e.preventDefault();
              const from = act().dragFrom() ?? Number(e.dataTransfer.getData('text/plain'));
              act().drop(from, index);
            }
          : undefined
      }
    >
      <span role="cell" className="track-number">
        <button
          type="button"
          aria-label={`Воспроизвести ${track.title}`}
          onClick={() => act().play(track, index, selected)}
        >
          {selected && playing ? (
            <PlayingBars />
          ) : (
            <>
              <span className="track-index">{index + 1}</span>
              <Play size={14} fill="currentColor" aria-hidden="true" className="track-play-icon" />
            </>
          )}
        </button>
      </span>
      <span role="cell" className="track-main" onClick={() => act().play(track, index, selected)}>
        <Cover item={track} />
        <span className="track-text">
          <span className="track-title" title={track.title}>
            {track.title}
          </span>
          <span className="track-artist" title={track.artist}>
            {track.fileMissing && <span className="track-missing">Файл не найден · </span>}
            {track.artist}
          </span>
        </span>
      </span>
      <span role="cell" className="track-downloaded">
        {downloaded && (
          <span role="img" aria-label="Скачано" title="Скачано">
            <Download size={15} aria-hidden="true" />
          </span>
        )}
      </span>
      <span role="cell" className="track-like">
        {heart !== undefined && (
          <IconButton
            label={
              heart === null ? 'Статус трека ещё не определён' : heart ? 'Убрать из любимого' : 'Добавить в любимое'
            }
            active={heart === true}
            disabled={heart === null}
            onClick={() => act().like(track)}
          >
            <Heart size={16} fill={heart ? 'currentColor' : 'none'} aria-hidden="true" />
          </IconButton>
        )}
      </span>
      <span role="cell" className="track-time">
        {track.durationMs ? formatTime(track.durationMs / 1000) : '—'}
      </span>
      <span role="cell" className="track-actions">
        <ActionMenu
          label={`Действия: ${track.title}`}
          owner={owner}
          items={rowMenuItems(track, index, { source, downloaded, onAdd, onRemove })}
        />
      </span>
    </div>
  );
});

export function TrackTable({
  tracks,
  playbackTracks,
  onAdd,
  onRemove,
  onReorder,
  playbackSource = 'server',
  toggleActive = false,
  emptyText = 'Здесь пока нет треков',
  likeStatus,
  onLike,
}: TrackTableProps) {
  const active = appStore((s) => s.queue.find((e) => e.key === s.activeKey)?.track ?? null);
  const playing = appStore((s) => s.playing);
  const liked = appStore((s) => s.liked);
  const offline = appStore((s) => s.offline);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const likedIds = useMemo(() => new Set(liked.map((t) => t.id)), [liked]);
  const offlineIds = useMemo(() => new Set(offline.map((t) => t.id)), [offline]);
  const body = useRef<HTMLDivElement>(null);
  const focusCarry = useRef<FocusCarry | null>(null);
  // No row took the focus along: its track is no longer drawn, and the element holding
  // the focus shows another one now. Before the window's own effects, which may focus a
  // row the keys asked for.
  useLayoutEffect(() => {
    if (!focusCarry.current) return;
    focusCarry.current = null;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && body.current?.contains(focused)) focused.blur();
  });
  const { rows, focusRow, pageRows } = useRowWindow(tracks.length, body);
  // Rows take their elements by slot, so a scroll step refills elements instead of
  // making new ones; `slots` only grows, as a new count of slots makes every row anew.
  const placed = useRef<RowSlots | null>(null);
  const slots = Math.max(placed.current?.slots ?? 0, rows.end - rows.start);
  const offset = slotOffset(placed.current, rows.start, rows.end, slots);
  useLayoutEffect(() => {
    placed.current = { start: rows.start, end: rows.end, offset, slots };
  });

  const play = (track: Track, index: number, selected: boolean) => {
    if (toggleActive && selected) {
      toggle();
      return;
    }
    if (playbackTracks) {
      const at = playbackTracks.findIndex((t) => t.id === track.id);
      if (at >= 0) {
        playTracks(playbackTracks, at, playbackSource);
        return;
      }
    }
    playTracks(tracks, index, playbackSource);
  };

  const current: RowActions = {
    play,
    like: (track) => void runAction(() => (onLike ? onLike(track) : toggleLike(track))),
    dragStart: setDragFrom,
    dragEnd: () => setDragFrom(null),
    drop: (from, to) => {
      setDragFrom(null);
      if (onReorder && from !== null && Number.isInteger(from) && from !== to) onReorder(from, to);
    },
    dragFrom: () => dragFrom,
    key: (event, index) => {
      // Keys of an open row menu reach here through its portal; it handles them itself.
      if (event.defaultPrevented || !event.currentTarget.contains(event.target as Node)) return;
      const next = rowAfterKey(event.key, index, tracks.length, pageRows());
      if (next === null) return;
      event.preventDefault();
      focusRow(next, cellOf(event.target, event.currentTarget));
    },
  };
  const actions = useRef(current);
  useLayoutEffect(() => {
    actions.current = current;
  });

  if (!tracks.length) return <EmptyState title={emptyText} />;

  const shown = tracks.slice(rows.start, rows.end);
  const windowed = shown.length < tracks.length;
  return (
    <div className="track-table" role="table" aria-label="Треки" aria-rowcount={tracks.length + 1}>
      <div className="track-row track-head" role="row" aria-rowindex={1}>
        <span role="columnheader">#</span>
        <span role="columnheader">Название</span>
        <span role="columnheader" aria-label="Скачано" />
        <span role="columnheader" aria-label="Любимое" />
        <span role="columnheader" className="track-time">
          Время
        </span>
        <span role="columnheader" aria-label="Действия" />
      </div>
      <div className={windowed ? 'track-rows windowed' : 'track-rows'} role="rowgroup" ref={body}>
        {rows.before > 0 && <div className="track-spacer" aria-hidden="true" style={{ height: rows.before }} />}
        {shown.map((track, at) => {
          const index = rows.start + at;
          const selected = sameTrack(track, active);
          const heart = showsHeart(track, playbackSource)
            ? likeStatus
              ? likeStatus(track)
              : likedIds.has(track.id)
            : undefined;
          return (
            <TrackRow
              key={(index + offset) % slots}
              track={track}
              index={index}
              selected={selected}
              playing={selected && playing}
              downloaded={offlineIds.has(track.id)}
              heart={heart}
              draggable={!!onReorder}
              dragging={dragFrom === index}
              source={playbackSource}
              onAdd={onAdd}
              onRemove={onRemove}
              actions={actions}
              focusCarry={focusCarry}
            />
          );
        })}
        {rows.after > 0 && <div className="track-spacer" aria-hidden="true" style={{ height: rows.after }} />}
      </div>
    </div>
  );
}
