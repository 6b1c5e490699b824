import { useEffect, useState } from 'react';
import { fetchTrackLyrics } from '../api';
import type { Track } from '../api/types';
import { errorText } from '../frame';
import { fetchLyricsWithFallback, normaliseLyrics, type LyricsResult } from '../lyrics';

export interface LyricsState {
  result: LyricsResult | null;
  loading: boolean;
  error: string;
}

interface Answered {
  key: string;
  result: LyricsResult | null;
  error: string;
}

/** The lyrics of a track for the listener's option; answers for an older track or option are dropped. */
export function useLyrics(track: Track | null, option: string): LyricsState {
  const [answered, setAnswered] = useState<Answered | null>(null);
  const id = track?.id ?? null;
  const artist = track?.artist ?? '';
  const title = track?.title ?? '';
  const seconds = (Number(track?.durationMs) || 0) / 1000;
  const key = id === null ? '' : `${id}\n${option}`;

  useEffect(() => {
    if (!key) return;
    let live = true;
    fetchLyricsWithFallback(fetchTrackLyrics, artist, title, option, seconds)
      .then((answer) => normaliseLyrics(answer, option))
      .then(
        (result) => live && setAnswered({ key, result, error: '' }),
        (err) => live && setAnswered({ key, result: null, error: errorText(err, 'Не удалось загрузить текст') }),
      );
    return () => {
      live = false;
    };
    // A track is known by its id: the same id with another title object is the same load.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  if (!key) return { result: null, loading: false, error: '' };
  if (answered?.key !== key) return { result: null, loading: true, error: '' };
  return { result: answered.result, loading: false, error: answered.error };
}
