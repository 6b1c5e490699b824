import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Music } from 'lucide-react';
import { BoundedMap } from './boundedMap';
import {
  activeLineIndex,
  activeWordIndex,
  countdownSeconds,
  firstSungLine,
  wordSegments,
  type LyricsResult,
  type TimedLine,
} from './logic';

export interface ReaderTrack {
  id: string;
  title?: string;
  artist?: string;
  artworkUrl?: string | null;
}

export interface LyricsReaderProps {
  track: ReaderTrack | null;
  result: LyricsResult | null;
  loading: boolean;
  error: string;
  /** Seconds. */
  position: number;
  duration: number;
  playing: boolean;
  buffering: boolean;
  /** The exact playback time, read every frame while words are lit. */
  currentTime?: () => number;
  onSeek: (seconds: number) => void;
  canSeek?: boolean;
  repeatMode?: string;
  hideHeader?: boolean;
  showSource?: boolean;
  /** Where the active line sits, as a share of the viewport's height from its top. */
  anchor?: number;
}

/** How long the reader leaves the listener's own scrolling alone. */
export const MANUAL_MS = 3000;
/** How many tracks' plain-lyrics scroll positions the page remembers. */
export const PLAIN_SCROLL_LIMIT = 100;
const MANUAL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);
const PREROLL_FROM = 3;
const NO_LINES: TimedLine[] = [];
const RESTART_AT = 2;

const plainScroll = new BoundedMap<string, number>(PLAIN_SCROLL_LIMIT);

const reducedMotion = () =>
  typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/** The current-time function read once per frame while `enabled`; null otherwise. */
function useFrameTime(enabled: boolean, currentTime: (() => number) | undefined): number | null {
  const [time, setTime] = useState<number | null>(null);
  useEffect(() => {
    if (!enabled || !currentTime) return;
    let frame = 0;
    const tick = () => {
      setTime(currentTime());
      frame = requestAnimationFrame(tick);
    };
    // The first reading at once, so a time left from an earlier run is never shown.
    tick();
    return () => cancelAnimationFrame(frame);
  }, [enabled, currentTime]);
  return enabled && currentTime ? time : null;
}

/** The listener's own scrolling: on at a wheel, key or press, off 3 s after the last of them. */
function useManualMode(enabled: boolean) {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const held = useRef(false);
  const active = useRef(false);
  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const set = useCallback((value: boolean) => {
    active.current = value;
    setOn(value);
  }, []);
  const wait = useCallback(() => {
    stopTimer();
    if (held.current) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      set(false);
    }, MANUAL_MS);
  }, [set]);
  const end = useCallback(() => {
    stopTimer();
    held.current = false;
    set(false);
  }, [set]);
  useEffect(() => stopTimer, []);
  useEffect(() => {
    if (!enabled) end();
  }, [enabled, end]);
  return {
    manual: on && enabled,
    end,
    /** A wheel turn or a scrolling key. */
    nudge: () => {
      if (!enabled) return;
      set(true);
      wait();
    },
    press: () => {
      if (!enabled) return;
      held.current = true;
      stopTimer();
      set(true);
    },
    release: () => {
      if (!held.current) return;
      held.current = false;
      wait();
    },
    scrolled: () => {
      if (active.current && !held.current) wait();
    },
  };
}

function LineText({ line, time, lit }: { line: TimedLine; time: number; lit: boolean }) {
  if (!lit) return <>{line.text}</>;
  const word = activeWordIndex(line, time);
  return (
    <>
      {wordSegments(line).map((segment, i) =>
        segment.index === undefined ? (
          segment.text
        ) : (
          <span key={i} className={`lyrics-word${segment.index <= word ? ' lit' : ''}`}>
            {segment.text}
          </span>
        ),
      )}
    </>
  );
}

/** Lyrics that follow the playback: the active line lit and kept in view, a click seeks. */
export function LyricsReader({
  track,
  result,
  loading,
  error,
  position,
  duration,
  playing,
  buffering,
  currentTime,
  onSeek,
  canSeek = true,
  repeatMode = 'off',
  hideHeader = false,
  showSource = true,
  anchor = 0,
}: LyricsReaderProps) {
  const viewport = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  const lines = result?.lines ?? NO_LINES;
  const timed = !loading && !error && lines.length > 0;
  const plainShown = !loading && !error && !timed;
  const { manual, end: endManual, nudge, press, release, scrolled } = useManualMode(timed);
  const words = timed && !!result?.wordHighlighting;
  const frameTime = useFrameTime(words && !manual && playing && !buffering, currentTime);
  const time = frameTime ?? position;
  const active = timed ? activeLineIndex(lines, time, duration, result?.provider === 'musixmatch') : -1;
  const first = firstSungLine(lines);
  const prerollReserved = timed && !!first && first.start >= PREROLL_FROM;
  const prerollShown = prerollReserved && !!first && time < first.start;
  const beforeFirst = !!first && time < first.start;
  const trackId = track?.id ?? null;

  const follow = useRef<(smooth: boolean) => void>(() => undefined);
  follow.current = (smooth: boolean) => {
    const view = viewport.current;
    if (!view || !timed || manual) return;
    const row = active >= 0 ? view.querySelector<HTMLElement>(`[data-line="${active}"]`) : null;
    if (!row) {
      if (beforeFirst) view.scrollTop = 0;
      return;
    }
    const offset = row.getBoundingClientRect().top - view.getBoundingClientRect().top + view.scrollTop;
    const top = Math.max(0, offset - anchor * view.clientHeight);
    const behavior = smooth && !reducedMotion() ? 'smooth' : 'auto';
    if (typeof view.scrollTo === 'function') view.scrollTo({ top, behavior });
    else view.scrollTop = top;
  };

  useEffect(() => {
    if (!loading) follow.current(true);
  }, [active, manual, loading, prerollShown, timed]);

  useEffect(() => {
    const view = viewport.current;
    if (!view || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      setHeight(view.clientHeight);
      follow.current(false);
    });
    observer.observe(view);
    for (const child of Array.from(view.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [timed, lines]);

  // A repeated track that starts again begins at the top, followed at once.
  const lastPosition = useRef(position);
  useEffect(() => {
    const before = lastPosition.current;
    lastPosition.current = position;
    if (repeatMode !== 'off' && before > RESTART_AT && position < RESTART_AT) {
      endManual();
      if (viewport.current) viewport.current.scrollTop = 0;
    }
  }, [position, repeatMode, endManual]);

  useLayoutEffect(() => {
    if (plainShown && trackId !== null && viewport.current) viewport.current.scrollTop = plainScroll.get(trackId) ?? 0;
  }, [plainShown, trackId]);

  const onScroll = () => {
    const view = viewport.current;
    if (plainShown && trackId !== null && view) plainScroll.set(trackId, view.scrollTop);
    scrolled();
  };

  let body: ReactNode;
  if (loading) body = <p className="lyrics-status">Загружаем текст…</p>;
  else if (error)
    body = (
      <p className="lyrics-status" role="alert">
        {error}
      </p>
    );
  else if (timed) {
    const countdown = countdownSeconds(lines, time);
    body = (
      <>
        {anchor > 0 && <div className="lyrics-spacer" style={{ height: Math.round(anchor * height) }} />}
        {prerollReserved && (
          <div className={`lyrics-preroll${prerollShown ? ' shown' : ''}`} aria-hidden={!prerollShown}>
            {countdown !== null ? (
              <span className="lyrics-countdown">{countdown}</span>
            ) : (
              <span className="lyrics-dots">
                <i />
                <i />
                <i />
              </span>
            )}
          </div>
        )}
        {lines.map((line, index) => {
          if (!line.text) return null;
          const isActive = index === active && !manual;
          return (
            <button
              key={`${index}-${line.start}`}
              type="button"
              className={`lyrics-line${isActive ? ' active' : ''}`}
              data-line={index}
              aria-current={isActive ? 'true' : undefined}
              disabled={!canSeek}
              onClick={() => {
                endManual();
                onSeek(line.start);
              }}
            >
              <LineText line={line} time={time} lit={isActive && words} />
            </button>
          );
        })}
        <div className="lyrics-spacer" style={{ height: Math.max(0, height - 48) }} />
      </>
    );
  } else {
    let plain = 'Текст пока не найден.';
    if (result?.instrumental) plain = 'Инструментальная композиция';
    else if (result?.lyrics) plain = result.lyrics;
    body = <div className="lyrics-plain">{plain}</div>;
  }

  return (
    <div className={`lyrics-reader${manual ? ' manual' : ''}`}>
      {!hideHeader && (
        <header className="lyrics-head">
          <span className="lyrics-cover">
            {track?.artworkUrl ? <img src={track.artworkUrl} alt="" /> : <Music size={20} aria-hidden="true" />}
          </span>
          <span className="lyrics-head-text">
            <span className="lyrics-title" title={track?.title}>
              {track?.title ?? ''}
            </span>
            <span className="lyrics-artist" title={track?.artist}>
              {track?.artist ?? ''}
            </span>
          </span>
        </header>
      )}
      <div
        ref={viewport}
        className="lyrics-viewport"
        tabIndex={0}
        aria-label="Текст песни"
        // Space scrolls the text here; the player's Space shortcut stays out.
        data-owns-space
        onWheel={nudge}
        onPointerDown={(e) => {
          if (e.pointerType === 'touch' || e.pointerType === 'pen') press();
        }}
        onPointerUp={release}
        onPointerCancel={release}
        onKeyDown={(e) => {
          if (e.target === e.currentTarget && MANUAL_KEYS.has(e.key)) nudge();
        }}
        onScroll={onScroll}
      >
        {body}
      </div>
      {showSource && result?.provider && !loading && !error && (
        <p className="lyrics-source">Источник: {result.provider}</p>
      )}
    </div>
  );
}
