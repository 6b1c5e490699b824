import { useState } from 'react';
import { Download, Heart, ListEnd, ListPlus, ListStart, Play, Share2, Trash2 } from 'lucide-react';
import type { Track } from '../api/types';
import { enqueue, playTracks, toggle } from '../player';
import { canDownload, downloadTracks, isStoredTrack, sameTrack, SHARE_EVENT, toggleLike } from '../session';
import { appStore } from '../store';
import { formatTime } from '../player-ui/time';
import { ActionMenu, type MenuItem } from './ActionMenu';
import { Cover, EmptyState, IconButton } from './controls';
import { runAction } from './runAction';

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

function PlayingBars() {
  return (
    <span className="playing-bars" aria-hidden="true">
      <i />
      <i />
      <i />
    </span>
  );
}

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

  if (!tracks.length) return <EmptyState title={emptyText} />;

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

  return (
    <div className="track-table" role="table" aria-label="Треки">
      <div className="track-row track-head" role="row">
        <span role="columnheader">#</span>
        <span role="columnheader">Название</span>
        <span role="columnheader" aria-label="Скачано" />
        <span role="columnheader" aria-label="Любимое" />
        <span role="columnheader" className="track-time">
          Время
        </span>
        <span role="columnheader" aria-label="Действия" />
      </div>
      {tracks.map((track, index) => {
        const selected = sameTrack(track, active);
        const downloaded = offline.some((t) => t.id === track.id);
        const heart = showsHeart(track, playbackSource);
        const state = heart ? (likeStatus ? likeStatus(track) : liked.some((t) => t.id === track.id)) : null;
        const classes = ['track-row'];
        if (selected) classes.push('selected');
        if (dragFrom === index) classes.push('dragging');
        return (
          <div
            key={`${index}:${track.id}`}
            className={classes.join(' ')}
            role="row"
            draggable={!!onReorder}
            onDragStart={
              onReorder
                ? (e) => {
                    setDragFrom(index);
                    e.dataTransfer.effectAllowed = 'move';
                    e.dataTransfer.setData('text/plain', String(index));
                  }
                : undefined
            }
            onDragOver={onReorder ? (e) => e.preventDefault() : undefined}
            onDragEnd={() => setDragFrom(null)}
            onDrop={
              onReorder
                ? (e) => {
                    e.preventDefault();
                    const from = dragFrom ?? Number(e.dataTransfer.getData('text/plain'));
                    setDragFrom(null);
                    if (Number.isInteger(from) && from !== index) onReorder(from, index);
                  }
                : undefined
            }
          >
            <span role="cell" className="track-number">
              <button
                type="button"
                aria-label={`Воспроизвести ${track.title}`}
                onClick={() => play(track, index, selected)}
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
            <span role="cell" className="track-main" onClick={() => play(track, index, selected)}>
              <Cover item={track} />
              <span className="track-text">
                <span className="track-title">{track.title}</span>
                <span className="track-artist">{track.artist}</span>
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
              {heart && (
                <IconButton
                  label={
                    state === null
                      ? 'Статус трека ещё не определён'
                      : state
                        ? 'Убрать из любимого'
                        : 'Добавить в любимое'
                  }
                  active={state === true}
                  disabled={state === null}
                  onClick={() => void runAction(() => (onLike ? onLike(track) : toggleLike(track)))}
                >
                  <Heart size={16} fill={state ? 'currentColor' : 'none'} aria-hidden="true" />
                </IconButton>
              )}
            </span>
            <span role="cell" className="track-time">
              {track.durationMs ? formatTime(track.durationMs / 1000) : '—'}
            </span>
            <span role="cell" className="track-actions">
              <ActionMenu
                label={`Действия: ${track.title}`}
                items={rowMenuItems(track, index, { source: playbackSource, downloaded, onAdd, onRemove })}
              />
            </span>
          </div>
        );
      })}
    </div>
  );
}
