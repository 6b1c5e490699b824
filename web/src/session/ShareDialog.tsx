import { useEffect, useRef, useState } from 'react';
import { Share2, X } from 'lucide-react';
import * as api from '../api/endpoints';
import type { Track } from '../api/types';
import { API_BASE, basePath, errorText } from '../frame';
import { resolvePlayableTrack } from './tracks';
import './session.css';

export const SHARE_EVENT = 'zvk:share';
export const BAD_SHARE_LINK = 'Сервер вернул некорректную ссылку.';

/** The share path the service answered, checked: "share/" and one plain segment. */
export function checkSharePath(path: unknown): string {
  if (typeof path !== 'string') throw new Error(BAD_SHARE_LINK);
  const segments = path.replace(/^\/+/, '').split('/');
  if (segments.length !== 2 || segments[0] !== 'share' || !/^[^/?#]+$/.test(segments[1])) {
    throw new Error(BAD_SHARE_LINK);
  }
  return segments.join('/');
}

/** Where share links point: the service's web player in the shell, this page's origin in a browser. */
export function publicOrigin(): string {
  if (typeof window !== 'undefined' && window.desktop) return new URL(API_BASE).origin;
  return window.location.origin;
}

export function shareLink(path: string, origin: string = publicOrigin(), base: string = basePath): string {
  return new URL(base + checkSharePath(path), origin).href;
}

/** The service track a share is created for. */
export async function shareTrackFor(track: Track): Promise<Track> {
  if ('resolvedTrackId' in track || track.likeBlocked) {
    const body: { artist: string; title: string; soundcloudUrl?: string } = {
      artist: track.artist,
      title: track.title,
    };
    if (track.soundcloudUrl) body.soundcloudUrl = track.soundcloudUrl;
    return api.resolveTrack(body);
  }
  return resolvePlayableTrack(track);
}

export async function createShareLink(track: Track): Promise<string> {
  const served = await shareTrackFor(track);
  const answer = await api.createTrackShare(served.id);
  return shareLink(answer?.path as string);
}

export function ShareButton({ track, onDone }: { track: Track; onDone?: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      className="menu-item"
      onClick={() => {
        window.dispatchEvent(new CustomEvent(SHARE_EVENT, { detail: track }));
        onDone?.();
      }}
    >
      <Share2 size={16} aria-hidden="true" />
      Поделиться
    </button>
  );
}

type ShareState =
  | { kind: 'working' }
  | { kind: 'failed'; message: string }
  | { kind: 'done'; link: string; copied: boolean; manual: boolean };

export function ShareDialog() {
  const [track, setTrack] = useState<Track | null>(null);
  const [state, setState] = useState<ShareState>({ kind: 'working' });
  const request = useRef(0);

  const start = (target: Track) => {
    const number = ++request.current;
    setState({ kind: 'working' });
    createShareLink(target).then(
      (link) => {
        if (request.current === number) setState({ kind: 'done', link, copied: false, manual: false });
      },
      (error) => {
        if (request.current === number) setState({ kind: 'failed', message: errorText(error) });
      },
    );
  };

  useEffect(() => {
    const onShare = (event: Event) => {
      const detail = (event as CustomEvent<Track>).detail;
      if (!detail) return;
      setTrack(detail);
      start(detail);
    };
    window.addEventListener(SHARE_EVENT, onShare);
    return () => {
      window.removeEventListener(SHARE_EVENT, onShare);
      request.current += 1;
    };
  }, []);

  useEffect(() => {
    if (!track) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const close = () => {
    request.current += 1;
    setTrack(null);
  };

  if (!track) return null;

  const copy = async (link: string) => {
    const number = request.current;
    try {
      await navigator.clipboard.writeText(link);
      if (request.current === number) setState({ kind: 'done', link, copied: true, manual: false });
    } catch {
      if (request.current === number) setState({ kind: 'done', link, copied: false, manual: true });
    }
  };

  return (
    <div className="share-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <section className="modal share-dialog" role="dialog" aria-modal="true" aria-labelledby="share-dialog-title">
        <header className="share-dialog-head">
          <h2 id="share-dialog-title">Поделиться треком</h2>
          <button type="button" className="icon-button" aria-label="Закрыть" title="Закрыть" onClick={close}>
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <p className="share-dialog-track">
          {track.artist} — {track.title}
        </p>
        {state.kind === 'working' && (
          <p className="share-dialog-status" role="status">
            Создаём ссылку…
          </p>
        )}
        {state.kind === 'failed' && (
          <div className="share-dialog-error">
            <p role="alert">{state.message}</p>
            <button type="button" className="share-button secondary" onClick={() => start(track)}>
              Повторить
            </button>
          </div>
        )}
        {state.kind === 'done' && (
          <div className="share-dialog-link">
            <label className="share-field">
              <span>Ссылка на трек</span>
              <input readOnly value={state.link} onFocus={(e) => e.currentTarget.select()} />
            </label>
            <button type="button" className="share-button" onClick={() => void copy(state.link)}>
              {state.copied ? 'Скопировано' : 'Копировать ссылку'}
            </button>
            {state.manual && <p className="share-dialog-hint">Выделите ссылку и скопируйте её вручную.</p>}
          </div>
        )}
      </section>
    </div>
  );
}
