import {
  Download,
  Heart,
  ListMusic,
  ListPlus,
  Loader2,
  Pause,
  Play,
  Repeat,
  Repeat1,
  Share2,
  Shuffle,
  SkipBack,
  SkipForward,
  SlidersHorizontal,
  Timer,
  Volume2,
  VolumeX,
} from 'lucide-react';
import type { Track } from '../api/types';
import { RangeInput } from '../lyrics';
import { next, previous, seek, shuffle, toggle } from '../player';
import { canDownload, downloadTracks, isStoredTrack, toggleLike } from '../session';
import { appStore, setAppState, updateSettings, type RepeatMode } from '../store';
import { ActionMenu, Cover, formatTime, IconButton, runAction, shareTrack, type MenuItem } from '../tracks';

export type PlayerVariant = 'main' | 'public';

export const REPEAT_LABELS: Record<RepeatMode, string> = { off: 'выключен', all: 'вся очередь', one: 'один трек' };
export const NEXT_REPEAT: Record<RepeatMode, RepeatMode> = { off: 'all', all: 'one', one: 'off' };
export const UNMUTED_VOLUME = 0.65;

export interface PlayerBarProps {
  variant?: PlayerVariant;
  onAdd?: (track: Track) => void;
  /** The public player's own like rules; answers null while unknown. */
  likeStatus?: (track: Track) => boolean | null;
  onLike?: (track: Track) => unknown;
}

/** Whether the bar offers a heart for the active entry. */
export function barShowsLike(track: Track | null, source: unknown): boolean {
  return (
    !!track && !track.likeBlocked && !('resolvedTrackId' in track) && !isStoredTrack(track) && source !== 'downloads'
  );
}

export function PlayerBar({ variant = 'main', onAdd, likeStatus, onLike }: PlayerBarProps) {
  const entry = appStore((s) => s.queue.find((e) => e.key === s.activeKey) ?? null);
  const queueLength = appStore((s) => s.queue.length);
  const playing = appStore((s) => s.playing);
  const buffering = appStore((s) => s.buffering);
  const position = appStore((s) => s.position);
  const duration = appStore((s) => s.duration);
  const panel = appStore((s) => s.panel);
  const liked = appStore((s) => s.liked);
  const offline = appStore((s) => s.offline);
  const settings = appStore((s) => s.settings);
  const track = entry?.track ?? null;

  const likeShown = barShowsLike(track, entry?.source);
  const likeState =
    track && likeShown ? (likeStatus ? likeStatus(track) : liked.some((t) => t.id === track.id)) : false;
  const max = duration > 0 && Number.isFinite(duration) ? duration : 1;

  const menuItems: MenuItem[] = [];
  if (track) menuItems.push({ label: 'Поделиться', icon: Share2, onSelect: () => shareTrack(track) });
  if (variant === 'main') {
    if (track && onAdd) menuItems.push({ label: 'Добавить в плейлист', icon: ListPlus, onSelect: () => onAdd(track) });
    if (track && canDownload(track) && !offline.some((t) => t.id === track.id)) {
      menuItems.push({
        label: 'Скачать трек',
        icon: Download,
        onSelect: () => void runAction(() => downloadTracks([track])),
      });
    }
    if (window.desktop)
      menuItems.push({ label: 'Эквалайзер', icon: SlidersHorizontal, onSelect: () => setAppState({ modal: 'eq' }) });
  }
  menuItems.push({ label: 'Таймер сна', icon: Timer, onSelect: () => setAppState({ modal: 'sleep' }) });

  const settingsMenu = (
    <ActionMenu
      key="menu"
      label="Настройки плеера"
      items={menuItems}
      icon={<SlidersHorizontal size={18} aria-hidden="true" />}
    />
  );
  const lyricsToggle = (
    <IconButton
      key="lyrics"
      label="Текст песни"
      active={panel === 'lyrics'}
      className="lyrics-toggle"
      onClick={() => setAppState((s) => ({ panel: s.panel === 'lyrics' ? null : 'lyrics' }))}
    >
      <span aria-hidden="true">Тт</span>
    </IconButton>
  );
  const queueToggle = (
    <IconButton
      key="queue"
      label="Очередь воспроизведения"
      active={panel === 'queue'}
      onClick={() => setAppState((s) => ({ panel: s.panel === 'queue' ? null : 'queue' }))}
    >
      <ListMusic size={18} aria-hidden="true" />
    </IconButton>
  );
  const muted = settings.volume <= 0;
  const volume = (
    <div key="volume" className="volume">
      <IconButton
        label={muted ? 'Включить звук' : 'Выключить звук'}
        onClick={() => updateSettings({ volume: muted ? UNMUTED_VOLUME : 0 })}
      >
        {muted ? <VolumeX size={18} aria-hidden="true" /> : <Volume2 size={18} aria-hidden="true" />}
      </IconButton>
      <RangeInput
        aria-label="Громкость"
        min={0}
        max={1}
        step={0.01}
        value={settings.volume}
        onChange={(e) => updateSettings({ volume: Number(e.target.value) })}
      />
    </div>
  );
  const tools =
    variant === 'main'
      ? [settingsMenu, lyricsToggle, queueToggle, volume]
      : [lyricsToggle, settingsMenu, queueToggle, volume];
  const shown = Math.min(position, max);

  return (
    <footer className="player-bar">
      <div className="player-track">
        <Cover item={track} size={56} className="player-cover" />
        <div className="player-track-text">
          <span className="player-title" title={track?.title}>
            {track ? track.title : 'Выберите трек'}
          </span>
          {track && (
            <span className="player-artist" title={track.artist}>
              {track.artist}
            </span>
          )}
        </div>
        {track && likeShown && (
          <IconButton
            label="Любимый трек"
            active={likeState === true}
            disabled={likeState === null}
            aria-pressed={likeState === true}
            onClick={() => void runAction(() => (onLike ? onLike(track) : toggleLike(track)))}
          >
            <Heart size={17} fill={likeState ? 'currentColor' : 'none'} aria-hidden="true" />
          </IconButton>
        )}
      </div>
      <div className="player-center">
        <div className="player-controls">
          <IconButton
            label="Перемешать"
            active={settings.shuffle}
            aria-pressed={settings.shuffle}
            onClick={() => shuffle()}
          >
            <Shuffle size={17} aria-hidden="true" />
          </IconButton>
          <IconButton label="Предыдущий трек" disabled={!track} onClick={() => previous()}>
            <SkipBack size={18} fill="currentColor" aria-hidden="true" />
          </IconButton>
          <button
            type="button"
            className="play-button"
            aria-label={playing ? 'Пауза' : 'Воспроизвести'}
            title={playing ? 'Пауза' : 'Воспроизвести'}
            disabled={queueLength === 0}
            onClick={() => toggle()}
          >
            {buffering ? (
              <Loader2 size={20} className="spin" aria-hidden="true" />
            ) : playing ? (
              <Pause size={20} fill="currentColor" aria-hidden="true" />
            ) : (
              <Play size={20} fill="currentColor" aria-hidden="true" />
            )}
          </button>
          <IconButton label="Следующий трек" disabled={!track} onClick={() => next()}>
            <SkipForward size={18} fill="currentColor" aria-hidden="true" />
          </IconButton>
          <IconButton
            label={`Повтор: ${REPEAT_LABELS[settings.repeat] ?? REPEAT_LABELS.off}`}
            active={settings.repeat !== 'off'}
            onClick={() => updateSettings({ repeat: NEXT_REPEAT[settings.repeat] ?? 'all' })}
          >
            {settings.repeat === 'one' ? (
              <Repeat1 size={17} aria-hidden="true" data-icon="repeat-one" />
            ) : (
              <Repeat size={17} aria-hidden="true" data-icon="repeat" />
            )}
          </IconButton>
        </div>
        <div className="seek-line">
          <span className="time">{formatTime(position)}</span>
          <RangeInput
            aria-label="Позиция воспроизведения"
            min={0}
            max={max}
            step={0.1}
            value={shown}
            disabled={!(duration > 0)}
            onChange={(e) => seek(Number(e.target.value))}
          />
          <span className="time">{formatTime(duration)}</span>
        </div>
      </div>
      <div className="player-tools">{tools}</div>
    </footer>
  );
}
