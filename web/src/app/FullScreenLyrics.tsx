import { useEffect, useRef, type CSSProperties } from 'react';
import { Minimize2 } from 'lucide-react';
import { LyricsReader, useCoverTint, type LyricsResult } from '../lyrics';
import { appStore, setAppState } from '../store';
import { Cover } from '../tracks';
import { usePlayingLyrics } from '../player-ui';

/** Whether a loaded result has anything to read. */
export function hasReadableLyrics(result: LyricsResult | null): boolean {
  if (!result) return false;
  if (result.instrumental) return true;
  return !!result.provider && (result.lines.length > 0 || result.lyrics.trim() !== '');
}

const close = () => setAppState({ lyricsFull: false });

/** The lyrics over the whole content area, coloured by the cover or by the interface. */
export function FullScreenLyrics() {
  const reader = usePlayingLyrics();
  const theme = appStore((s) => s.settings.lyricsTheme);
  const section = useRef<HTMLElement>(null);
  const tint = useCoverTint(theme === 'cover' ? reader.track?.artworkUrl : null);
  const { track, loading, error, result } = reader;

  useEffect(() => {
    section.current?.focus({ preventScroll: true });
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !document.querySelector('dialog[open]')) close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  let right;
  if (!track) right = <p className="lyrics-full-empty">Включите музыку, чтобы увидеть текст</p>;
  else if (!loading && !error && !hasReadableLyrics(result))
    right = (
      <div className="lyrics-full-empty">
        <h3>Для этого трека нет текста</h3>
        <p>Мы не нашли слов ни у одного из источников</p>
      </div>
    );
  else right = <LyricsReader {...reader} hideHeader anchor={0.3} />;

  const classes = ['lyrics-full', theme === 'app' ? 'app-theme' : 'cover-theme'];
  if (tint) classes.push('tinted');
  return (
    <section
      ref={section}
      className={classes.join(' ')}
      role="dialog"
      aria-label="Текст песни на весь экран"
      tabIndex={-1}
      style={tint ? ({ '--lf-bg': tint } as CSSProperties) : undefined}
    >
      <div className="lyrics-full-top">
        <h2>Текст песни</h2>
        <button type="button" className="secondary-button" onClick={close}>
          <Minimize2 size={15} aria-hidden="true" />
          Свернуть (Esc)
        </button>
      </div>
      <div className="lyrics-full-body">
        <div className="lyrics-full-track">
          <Cover item={track} size={260} className="lyrics-full-cover" />
          <h3 className="lyrics-full-title">{track ? track.title : 'Нет трека'}</h3>
          {track && <p className="lyrics-full-artist">{track.artist}</p>}
        </div>
        <div className="lyrics-full-text">{right}</div>
      </div>
    </section>
  );
}
