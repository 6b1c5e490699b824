import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { ArrowUpRight, Music, Pause, Play, Volume2, VolumeX } from 'lucide-react';
import { appPath, appUrl, basePath, errorText } from '../frame';
import { LyricsReader, normaliseLyrics, type LyricsReaderProps, type LyricsResult } from '../lyrics';
import { formatTime } from '../tracks/format';
import { NO_SHARE_ID, parseShareId, shareRequest, type SharedTrack, type SharePlayback } from './shareApi';
import { SharePlayer, type HlsClass, type SharePlayerState } from './SharePlayer';
import './share.css';

export const NARROW_QUERY = '(max-width: 800px), (hover: none) and (pointer: coarse)';
const START_VOLUME = 0.7;

function subscribeNarrow(onChange: () => void): () => void {
  const query = window.matchMedia(NARROW_QUERY);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
const isNarrow = () => window.matchMedia(NARROW_QUERY).matches;

const loadHls = async () => (await import('hls.js')).default as unknown as HlsClass;

interface LyricsBlockProps extends LyricsReaderProps {
  onRetry: () => void;
}

function LyricsBlock({ onRetry, ...reader }: LyricsBlockProps) {
  return (
    <div className="share-lyrics-body">
      <LyricsReader {...reader} />
      {reader.error && !reader.loading && (
        <button type="button" className="share-text-button" onClick={onRetry}>
          Повторить загрузку текста
        </button>
      )}
    </div>
  );
}

export function SharePage() {
  const id = useMemo(() => parseShareId(appPath(), window.location.search), []);
  const audioRef = useRef<HTMLAudioElement>(null);
  const playerRef = useRef<SharePlayer | null>(null);
  const lyricsButtonRef = useRef<HTMLButtonElement>(null);
  const closeButtonRef = useRef<HTMLButtonElement>(null);
  const [track, setTrack] = useState<SharedTrack | null>(null);
  const [trackFailed, setTrackFailed] = useState(false);
  const [error, setError] = useState(id ? '' : NO_SHARE_ID);
  const [state, setState] = useState<SharePlayerState>('idle');
  const [ready, setReady] = useState(false);
  const [retry, setRetry] = useState(0);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [volume, setVolume] = useState(START_VOLUME);
  const [lyricsOpen, setLyricsOpen] = useState(false);
  const [lyrics, setLyrics] = useState<LyricsResult | null>(null);
  const [lyricsLoading, setLyricsLoading] = useState(false);
  const [lyricsError, setLyricsError] = useState('');
  const [coverFailed, setCoverFailed] = useState(false);
  const narrow = useSyncExternalStore(subscribeNarrow, isNarrow);
  const volumeRef = useRef(volume);
  volumeRef.current = volume;
  const signalRef = useRef<AbortSignal | null>(null);
  const lyricsRequest = useRef(0);

  useEffect(() => {
    const audio = audioRef.current;
    if (!id || !audio) return;
    const controller = new AbortController();
    signalRef.current = controller.signal;
    audio.preload = 'none';
    const player = new SharePlayer({
      audio,
      requestPlayback: () => shareRequest<SharePlayback>(id, '/playback', 'POST', controller.signal),
      loadHls,
      onState: (next, message) => {
        if (controller.signal.aborted) return;
        setState(next);
        setReady(player.ready);
        if (next === 'error' || message) setError(message ?? '');
        else if (next === 'loading' || next === 'playing') setError('');
      },
    });
    playerRef.current = player;
    player.setVolume(volumeRef.current);
    setError('');
    setTrack(null);
    setTrackFailed(false);
    setState('idle');
    setReady(false);
    lyricsRequest.current += 1;
    setLyrics(null);
    setLyricsError('');
    setLyricsLoading(false);
    setCoverFailed(false);
    shareRequest<SharedTrack>(id, '', 'GET', controller.signal).then(
      (answer) => {
        if (controller.signal.aborted) return;
        setTrack(answer);
        setDuration(Number(answer?.durationMs) > 0 ? Number(answer.durationMs) / 1000 : 0);
        document.title = `${answer.artist} — ${answer.title} · ZVK`;
      },
      (err) => {
        if (controller.signal.aborted) return;
        setTrackFailed(true);
        setError(errorText(err, 'Не удалось загрузить трек. Попробуйте ещё раз.'));
      },
    );
    const onTime = () => setPosition(audio.currentTime);
    const onDuration = () => {
      if (Number.isFinite(audio.duration) && audio.duration > 0) setDuration(audio.duration);
    };
    audio.addEventListener('timeupdate', onTime);
    audio.addEventListener('durationchange', onDuration);
    return () => {
      controller.abort();
      audio.removeEventListener('timeupdate', onTime);
      audio.removeEventListener('durationchange', onDuration);
      player.destroy();
      if (playerRef.current === player) playerRef.current = null;
    };
  }, [id, retry]);

  const loadLyrics = () => {
    if (!id) return;
    const number = ++lyricsRequest.current;
    const signal = signalRef.current ?? undefined;
    setLyricsLoading(true);
    setLyricsError('');
    shareRequest<unknown>(id, '/lyrics', 'GET', signal).then(
      (answer) => {
        if (number !== lyricsRequest.current) return;
        setLyrics(normaliseLyrics(answer, 'auto'));
        setLyricsLoading(false);
      },
      (err) => {
        if (number !== lyricsRequest.current) return;
        setLyricsError(errorText(err, 'Не удалось загрузить текст'));
        setLyricsLoading(false);
      },
    );
  };
  const openLyrics = () => {
    setLyricsOpen(true);
    if (track && !lyrics && !lyricsLoading) loadLyrics();
  };

  const closeLyrics = () => {
    setLyricsOpen(false);
    lyricsButtonRef.current?.focus();
  };

  useEffect(() => {
    if (!lyricsOpen || !narrow) return;
    closeButtonRef.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeLyrics();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [lyricsOpen, narrow]);

  const changeVolume = (value: number) => {
    setVolume(value);
    playerRef.current?.setVolume(value);
  };
  const seek = (t: number) => {
    playerRef.current?.seek(t);
  };
  const audioTime = useCallback(() => audioRef.current?.currentTime ?? 0, []);

  const loading = state === 'loading';
  const playing = state === 'playing';
  const title = track ? track.title : error && (trackFailed || !id) ? 'Трек недоступен' : 'Загружаем трек…';
  const seekMax = duration > 0 ? duration : 1;

  const lyricsProps: LyricsBlockProps = {
    track: track && id ? { ...track, id } : null,
    result: lyrics,
    loading: lyricsLoading || (!lyrics && !lyricsError),
    error: lyricsError,
    position,
    duration,
    playing,
    buffering: loading,
    currentTime: audioTime,
    canSeek: ready,
    onSeek: seek,
    onRetry: loadLyrics,
  };

  return (
    <div className={`share-page${lyricsOpen && !narrow ? ' with-lyrics' : ''}`}>
      <header className="public-header share-header">
        <a className="window-brand" href={basePath}>
          <img src={appUrl('icon.png')} alt="" />
          ZVK
        </a>
        <a className="share-open-link" href={basePath}>
          Открыть плеер
          <ArrowUpRight size={16} aria-hidden="true" />
        </a>
      </header>
      <main className="share-main">
        <section className="share-card" aria-label="Общий трек">
          <div className="share-cover">
            {track?.artworkUrl && !coverFailed ? (
              <img src={track.artworkUrl} alt={`Обложка: ${track.title}`} onError={() => setCoverFailed(true)} />
            ) : (
              <Music size={64} aria-hidden="true" />
            )}
          </div>
          <h1 className="share-title">{title}</h1>
          <p className="share-artist">{track?.artist || 'ZVK'}</p>
          <input
            type="range"
            className="share-seek"
            aria-label="Позиция воспроизведения"
            min={0}
            max={seekMax}
            step={0.1}
            value={Math.min(position, seekMax)}
            disabled={!ready}
            onChange={(e) => seek(Number(e.target.value))}
          />
          <div className="share-times">
            <span>{formatTime(position)}</span>
            <span>{formatTime(duration)}</span>
          </div>
          <div className="share-controls">
            <button
              ref={lyricsButtonRef}
              type="button"
              className="share-round share-lyrics-toggle"
              aria-label="Текст песни"
              title="Текст песни"
              aria-pressed={lyricsOpen}
              disabled={!track}
              onClick={() => (lyricsOpen ? closeLyrics() : openLyrics())}
            >
              Тт
            </button>
            <button
              type="button"
              className="share-play"
              aria-label={playing ? 'Пауза' : 'Воспроизвести'}
              title={playing ? 'Пауза' : 'Воспроизвести'}
              disabled={!track || loading}
              onClick={() => playerRef.current?.toggle()}
            >
              {loading ? (
                <span className="share-spinner" aria-hidden="true" />
              ) : playing ? (
                <Pause size={26} />
              ) : (
                <Play size={26} />
              )}
            </button>
            <button
              type="button"
              className="share-round"
              aria-label={volume === 0 ? 'Включить звук' : 'Выключить звук'}
              title={volume === 0 ? 'Включить звук' : 'Выключить звук'}
              onClick={() => changeVolume(volume === 0 ? START_VOLUME : 0)}
            >
              {volume === 0 ? <VolumeX size={18} /> : <Volume2 size={18} />}
            </button>
            <input
              type="range"
              className="share-volume"
              aria-label="Громкость"
              min={0}
              max={1}
              step={0.01}
              value={volume}
              onChange={(e) => changeVolume(Number(e.target.value))}
            />
          </div>
          {error && (
            <div className="share-error" role="alert">
              <span>{error}</span>
              {(trackFailed || !id) && id && (
                <button type="button" className="share-text-button" onClick={() => setRetry((n) => n + 1)}>
                  Повторить
                </button>
              )}
            </div>
          )}
          <audio ref={audioRef} preload="none" />
        </section>
        {lyricsOpen && !narrow && (
          <aside className="share-lyrics-column" aria-labelledby="share-lyrics-heading">
            <div className="share-lyrics-head">
              <h2 id="share-lyrics-heading">Текст песни</h2>
              <button type="button" className="share-text-button" onClick={closeLyrics}>
                Скрыть
              </button>
            </div>
            <LyricsBlock {...lyricsProps} />
          </aside>
        )}
      </main>
      {lyricsOpen && narrow && (
        <div className="share-lyrics-backdrop" onMouseDown={(e) => e.target === e.currentTarget && closeLyrics()}>
          <section
            className="share-lyrics-modal"
            role="dialog"
            aria-modal="true"
            aria-labelledby="share-lyrics-modal-heading"
          >
            <div className="share-lyrics-head">
              <h2 id="share-lyrics-modal-heading">Текст песни</h2>
              <button ref={closeButtonRef} type="button" className="share-text-button" onClick={closeLyrics}>
                Закрыть
              </button>
            </div>
            <LyricsBlock {...lyricsProps} />
          </section>
        </div>
      )}
    </div>
  );
}
