import { useCallback } from 'react';
import { player, seek } from '../player';
import { lyricsOptionOf, LyricsReader } from '../lyrics';
import { appStore } from '../store';
import { EmptyState } from '../tracks';
import { useLyrics } from './useLyrics';

/** The lyrics of the active queue entry, following the player's position. */
export function usePlayingLyrics() {
  const track = appStore((s) => s.queue.find((e) => e.key === s.activeKey)?.track ?? null);
  const option = appStore((s) => lyricsOptionOf(s.session?.user));
  const lyrics = useLyrics(track, option);
  const position = appStore((s) => s.position);
  const duration = appStore((s) => s.duration);
  const playing = appStore((s) => s.playing);
  const buffering = appStore((s) => s.buffering);
  const repeatMode = appStore((s) => s.settings.repeat);
  const showSource = appStore((s) => s.settings.lyricsSource);
  const currentTime = useCallback(() => player.audio?.currentTime ?? appStore.getState().position, []);
  return {
    track,
    ...lyrics,
    position,
    duration,
    playing,
    buffering,
    currentTime,
    onSeek: seek,
    canSeek: duration > 0,
    repeatMode,
    showSource,
  };
}

export function LyricsPanel() {
  const reader = usePlayingLyrics();
  if (!reader.track) return <EmptyState title="Нет трека" text="Включите музыку, чтобы увидеть текст." />;
  return <LyricsReader {...reader} />;
}
