import {
  useEffect,
  useImperativeHandle,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  type Ref,
} from 'react';
import {
  ChevronDown,
  Heart,
  ListPlus,
  MoreHorizontal,
  Pause,
  Play,
  Plus,
  Repeat,
  Repeat1,
  Shuffle,
  SkipBack,
  SkipForward,
  X,
} from 'lucide-react';
import type { Track } from '../api/types';
import { next, previous, seek, shuffle, toggle } from '../player';
import { clearQueue } from '../player';
import { appStore, updateSettings } from '../store';
import { Cover } from '../tracks';
import { NEXT_REPEAT } from '../player-ui/PlayerBar';
import { CoverTransition } from './CoverTransition';
import { cssImageUrl } from './images';
import {
  closeDragCloses,
  closeDragStarts,
  lastDirection,
  miniSwipeStarts,
  PANEL_MIN,
  panelDragStarts,
  panelMax,
  panelStaysOpen,
  releaseSpeed,
  sheetStaysOpen,
} from './gestures';
import { SheetQueue } from './SheetQueue';
import { TouchProgress } from './TouchProgress';

const HIDE_MS = 350;
const CLICK_GUARD_MS = 100;

const viewportHeight = () => window.visualViewport?.height ?? window.innerHeight;

export interface SheetControls {
  start: () => void;
  move: (distance: number) => void;
  end: (distance: number, speed: number, cancelled: boolean) => void;
}

export interface MiniPlayerProps {
  track: Track;
  playing: boolean;
  buffering: boolean;
  sheet: React.RefObject<SheetControls | null>;
  onOpen: () => void;
}

/** The bottom strip on small screens; a tap or an upward swipe opens the sheet. */
export function MiniPlayer({ track, playing, buffering, sheet, onOpen }: MiniPlayerProps) {
  const press = useRef<{
    pointer: number;
    x: number;
    y: number;
    active: boolean;
    lastY: number;
    lastT: number;
    speed: number;
  } | null>(null);
  const swallow = useRef(false);
  const busy = playing || buffering;

  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!e.isPrimary || e.button !== 0) return;
    swallow.current = false;
    press.current = {
      pointer: e.pointerId,
      x: e.clientX,
      y: e.clientY,
      active: false,
      lastY: e.clientY,
      lastT: e.timeStamp,
      speed: 0,
    };
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || p.pointer !== e.pointerId) return;
    const now = e.timeStamp;
    if (!p.active) {
      if (!miniSwipeStarts(e.clientX - p.x, e.clientY - p.y)) return;
      p.active = true;
      e.currentTarget.setPointerCapture(e.pointerId);
      sheet.current?.start();
    }
    if (now > p.lastT) p.speed = (p.lastY - e.clientY) / (now - p.lastT);
    p.lastY = e.clientY;
    p.lastT = now;
    sheet.current?.move(Math.max(0, p.y - e.clientY));
  };
  const up = (e: ReactPointerEvent<HTMLDivElement>, cancelled: boolean) => {
    const p = press.current;
    if (!p || p.pointer !== e.pointerId) return;
    press.current = null;
    if (!p.active) return;
    swallow.current = true;
    const distance = Math.max(0, p.y - (cancelled ? p.y : e.clientY));
    sheet.current?.end(distance, releaseSpeed(p.speed, e.timeStamp - p.lastT, cancelled), cancelled);
  };

  return (
    <div
      className="mini-player"
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={(e) => up(e, false)}
      onPointerCancel={(e) => up(e, true)}
      onClickCapture={(e) => {
        if (!swallow.current) return;
        swallow.current = false;
        e.stopPropagation();
        e.preventDefault();
      }}
    >
      <button
        type="button"
        className="mini-play"
        aria-label={busy ? 'Пауза' : 'Воспроизвести'}
        onClick={() => toggle()}
      >
        {busy ? <Pause aria-hidden="true" /> : <Play aria-hidden="true" />}
      </button>
      <button type="button" className="mini-open" aria-label="Открыть плеер" onClick={onOpen}>
        <Cover item={track} size={40} />
        <span className="mini-text">
          <span className="track-title">{track.title || 'Трек'}</span>
          <span className="track-artist">{track.artist}</span>
        </span>
      </button>
      {busy ? (
        <button type="button" className="mini-side" aria-label="Следующий трек" onClick={() => next()}>
          <SkipForward aria-hidden="true" />
        </button>
      ) : (
        <button type="button" className="mini-side" aria-label="Закрыть мини-плеер" onClick={() => clearQueue()}>
          <X aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

/** Previous, play/pause and next, as the sheet and its compact row show them. */
function Transport({ busy, playClass }: { busy: boolean; playClass: string }) {
  return (
    <>
      <button type="button" className="icon-button" aria-label="Предыдущий трек" onClick={() => previous()}>
        <SkipBack aria-hidden="true" />
      </button>
      <button
        type="button"
        className={playClass}
        aria-label={busy ? 'Пауза' : 'Воспроизвести'}
        onClick={() => toggle()}
      >
        {busy ? <Pause aria-hidden="true" /> : <Play aria-hidden="true" />}
      </button>
      <button type="button" className="icon-button" aria-label="Следующий трек" onClick={() => next()}>
        <SkipForward aria-hidden="true" />
      </button>
    </>
  );
}

export interface PlayerSheetProps {
  open: boolean;
  onOpen: () => void;
  onClose: () => void;
  favourite: { shown: boolean; active: boolean; disabled: boolean; toggle: () => void };
  onSavedQueues: () => void;
  onSaveQueue: () => void;
  lyrics: ReactNode;
  controls: Ref<SheetControls>;
}

type PanelTab = 'queue' | 'lyrics';

interface Drag {
  pointer: number;
  x: number;
  y: number;
  active: boolean;
  dir: -1 | 0 | 1;
  lastY: number;
  lastT: number;
  speed: number;
  base: number;
  tab?: PanelTab;
}

/** The full-screen player of small screens, with its queue and lyrics panel. */
export function PlayerSheet({
  open,
  onOpen,
  onClose,
  favourite,
  onSavedQueues,
  onSaveQueue,
  lyrics,
  controls,
}: PlayerSheetProps) {
  const entry = appStore((s) => s.queue.find((e) => e.key === s.activeKey) ?? null);
  const index = appStore((s) => s.queue.findIndex((e) => e.key === s.activeKey));
  const count = appStore((s) => s.queue.length);
  const playing = appStore((s) => s.playing);
  const buffering = appStore((s) => s.buffering);
  const position = appStore((s) => s.position);
  const storedDuration = appStore((s) => s.duration);
  const settings = appStore((s) => s.settings);
  const track = entry?.track ?? null;
  const backdrop = cssImageUrl(track?.artworkUrl);
  const duration = storedDuration > 0 ? storedDuration : (track?.durationMs ?? 0) / 1000;

  const [shown, setShown] = useState(false);
  const [offset, setOffset] = useState(() => viewportHeight());
  const [dragging, setDragging] = useState(false);
  const [panel, setPanel] = useState<PanelTab | null>(null);
  const [panelHeight, setPanelHeight] = useState<number | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [focusRequest, setFocusRequest] = useState(0);
  const hideTimer = useRef<number | null>(null);
  const bySwipe = useRef(false);
  const drag = useRef<Drag | null>(null);
  const panelDrag = useRef<Drag | null>(null);
  const guardUntil = useRef(0);
  const state = useRef({ open, panel, menuOpen });
  state.current = { open, panel, menuOpen };

  useImperativeHandle(controls, () => ({
    start: () => {
      if (hideTimer.current) clearTimeout(hideTimer.current);
      bySwipe.current = true;
      setShown(true);
      setDragging(true);
      setOffset(viewportHeight());
      onOpen();
    },
    move: (distance) => setOffset(Math.max(0, viewportHeight() - distance)),
    end: (distance, speed, cancelled) => {
      setDragging(false);
      if (sheetStaysOpen(distance, speed, cancelled, viewportHeight())) setOffset(0);
      else onClose();
    },
  }));

  useEffect(() => {
    if (open) {
      if (hideTimer.current) clearTimeout(hideTimer.current);
      if (bySwipe.current) {
        bySwipe.current = false;
        return;
      }
      setShown(true);
      setOffset(viewportHeight());
      const frame = requestAnimationFrame(() => requestAnimationFrame(() => setOffset(0)));
      return () => cancelAnimationFrame(frame);
    }
    setDragging(false);
    setOffset(viewportHeight());
    hideTimer.current = window.setTimeout(() => {
      setShown(false);
      setPanel(null);
      setMenuOpen(false);
    }, HIDE_MS);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const body = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || document.querySelector('dialog[open]')) return;
      e.stopPropagation();
      e.preventDefault();
      const s = state.current;
      if (s.menuOpen) setMenuOpen(false);
      else if (s.panel) setPanel(null);
      else onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.body.style.overflow = body;
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open, onClose]);

  // Swipe down on the content closes the sheet.
  const contentDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!e.isPrimary || e.button !== 0 || panel) return;
    if ((e.target as Element).closest('input, select, textarea, [role=slider], .sheet-panel')) return;
    drag.current = {
      pointer: e.pointerId,
      x: e.clientX,
      y: e.clientY,
      active: false,
      dir: 0,
      lastY: e.clientY,
      lastT: 0,
      speed: 0,
      base: 0,
    };
  };
  const contentMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    const dy = e.clientY - d.y;
    if (!d.active) {
      if (!closeDragStarts(e.clientX - d.x, dy)) return;
      d.active = true;
      e.currentTarget.setPointerCapture(e.pointerId);
      setDragging(true);
    }
    d.dir = lastDirection(d.dir, e.clientY - d.lastY);
    if (Math.abs(e.clientY - d.lastY) >= 3) d.lastY = e.clientY;
    setOffset(Math.max(0, dy));
  };
  const contentUp = (e: ReactPointerEvent<HTMLDivElement>, cancelled: boolean) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    drag.current = null;
    if (!d.active) return;
    guardUntil.current = performance.now() + CLICK_GUARD_MS;
    setDragging(false);
    if (closeDragCloses(d.dir, cancelled)) onClose();
    else setOffset(0);
  };

  // The panel's tab strip: pull it up to open, down to close.
  const openPanel = (tab: PanelTab) => {
    setPanel(tab);
    if (tab === 'queue') setFocusRequest((n) => n + 1);
  };
  const stripDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!e.isPrimary || e.button !== 0) return;
    const rect = e.currentTarget.getBoundingClientRect();
    const tab: PanelTab = e.clientX - rect.left < rect.width / 2 ? 'queue' : 'lyrics';
    const base = panel ? panelMax(viewportHeight()) : PANEL_MIN;
    panelDrag.current = {
      pointer: e.pointerId,
      x: e.clientX,
      y: e.clientY,
      active: false,
      dir: 0,
      lastY: e.clientY,
      lastT: e.timeStamp,
      speed: 0,
      base,
      tab,
    };
  };
  const stripMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = panelDrag.current;
    if (!d || d.pointer !== e.pointerId) return;
    const dy = e.clientY - d.y;
    if (!d.active) {
      if (!panelDragStarts(e.clientX - d.x, dy, !!panel)) return;
      d.active = true;
      e.currentTarget.setPointerCapture(e.pointerId);
    }
    const now = e.timeStamp;
    if (now > d.lastT) d.speed = (d.lastY - e.clientY) / (now - d.lastT);
    d.dir = lastDirection(d.dir, e.clientY - d.lastY);
    d.lastY = e.clientY;
    d.lastT = now;
    setPanelHeight(Math.min(panelMax(viewportHeight()), Math.max(PANEL_MIN, d.base - dy)));
  };
  const stripUp = (e: ReactPointerEvent<HTMLDivElement>, cancelled: boolean) => {
    const d = panelDrag.current;
    if (!d || d.pointer !== e.pointerId) return;
    panelDrag.current = null;
    if (!d.active) return;
    guardUntil.current = performance.now() + CLICK_GUARD_MS;
    setPanelHeight(null);
    if (panel) {
      if (!cancelled && d.dir === 1) setPanel(null);
      return;
    }
    const speed = releaseSpeed(d.speed, e.timeStamp - d.lastT, cancelled);
    if (panelStaysOpen(Math.max(0, d.y - e.clientY), speed, cancelled, panelMax(viewportHeight()))) openPanel(d.tab!);
  };

  if (!shown) return null;
  const max = panelMax(viewportHeight());
  const height = panelHeight ?? (panel ? max : PANEL_MIN);
  const dimmed = panelHeight !== null && panelHeight < 0.7 * max;
  const busy = playing || buffering;
  const repeat = settings.repeat;

  return (
    <div
      className={`player-sheet${dimmed ? ' panel-low' : ''}${dragging ? ' dragging' : ''}`}
      role="dialog"
      aria-label="Плеер"
      style={{ transform: `translateY(${offset}px)` }}
      onClickCapture={(e) => {
        if (performance.now() < guardUntil.current) {
          e.stopPropagation();
          e.preventDefault();
        }
      }}
    >
      <div className="sheet-backdrop" aria-hidden="true" style={backdrop ? { backgroundImage: backdrop } : undefined} />
      <div
        className="sheet-content"
        onPointerDown={contentDown}
        onPointerMove={contentMove}
        onPointerUp={(e) => contentUp(e, false)}
        onPointerCancel={(e) => contentUp(e, true)}
      >
        <header className="sheet-head">
          <button type="button" className="icon-button" aria-label="Свернуть плеер" onClick={onClose}>
            <ChevronDown aria-hidden="true" />
          </button>
          <span className="sheet-label">ТРЕК</span>
          <span />
        </header>
        <CoverTransition track={track} index={index} />
        <div className="sheet-info">
          <div className="sheet-titles">
            <strong>{track?.title || 'Трек не выбран'}</strong>
            <span>{track?.artist}</span>
          </div>
          {favourite.shown && (
            <button
              type="button"
              className={`icon-button${favourite.active ? ' active' : ''}`}
              aria-label={favourite.active ? 'Убрать из любимого' : 'Добавить в любимое'}
              disabled={favourite.disabled}
              onClick={favourite.toggle}
            >
              {favourite.active ? <Heart fill="currentColor" aria-hidden="true" /> : <Plus aria-hidden="true" />}
            </button>
          )}
        </div>
        <TouchProgress position={position} duration={duration} entryKey={entry?.key ?? null} onSeek={seek} />
        <div className="sheet-controls">
          <button
            type="button"
            className={`icon-button${settings.shuffle ? ' active' : ''}`}
            aria-label="Перемешать"
            onClick={() => shuffle()}
          >
            <Shuffle aria-hidden="true" />
          </button>
          <Transport busy={busy} playClass="sheet-play" />
          <button
            type="button"
            className={`icon-button${repeat !== 'off' ? ' active' : ''}`}
            aria-label="Повтор"
            onClick={() => updateSettings({ repeat: NEXT_REPEAT[repeat] })}
          >
            {repeat === 'one' ? <Repeat1 aria-hidden="true" /> : <Repeat aria-hidden="true" />}
          </button>
        </div>
      </div>
      <section className={`sheet-panel${panel ? ' open' : ''}`} style={{ height }}>
        <div
          className="sheet-strip"
          onPointerDown={stripDown}
          onPointerMove={stripMove}
          onPointerUp={(e) => stripUp(e, false)}
          onPointerCancel={(e) => stripUp(e, true)}
        >
          <span className="sheet-grab" aria-hidden="true" />
          <div className="sheet-tabs" role="tablist">
            <button type="button" role="tab" aria-selected={panel === 'queue'} onClick={() => openPanel('queue')}>
              Очередь <span className="count">{count}</span>
            </button>
            <button type="button" role="tab" aria-selected={panel === 'lyrics'} onClick={() => openPanel('lyrics')}>
              Текст
            </button>
          </div>
        </div>
        {panel && (
          <div className="sheet-panel-body">
            {!dimmed && track && (
              <div className="sheet-compact">
                <Cover item={track} size={40} />
                <span className="sheet-compact-text">
                  <span className="track-title">{track.title}</span>
                  <span className="track-artist">{track.artist}</span>
                </span>
                <Transport busy={busy} playClass="icon-button" />
              </div>
            )}
            {panel === 'queue' ? (
              <>
                <div className="sheet-queue-tools">
                  <button
                    type="button"
                    className="icon-button"
                    aria-label="Действия с очередью"
                    aria-expanded={menuOpen}
                    onClick={() => setMenuOpen((o) => !o)}
                  >
                    <MoreHorizontal aria-hidden="true" />
                  </button>
                  {menuOpen && (
                    <div className="sheet-menu" role="menu">
                      <button type="button" role="menuitem" onClick={() => (setMenuOpen(false), onSavedQueues())}>
                        <ListPlus aria-hidden="true" /> Сохранённые очереди
                      </button>
                      <button
                        type="button"
                        role="menuitem"
                        disabled={!count}
                        onClick={() => (setMenuOpen(false), onSaveQueue())}
                      >
                        Сохранить очередь
                      </button>
                      <button
                        type="button"
                        role="menuitem"
                        disabled={!count}
                        onClick={() => (setMenuOpen(false), clearQueue())}
                      >
                        Очистить очередь
                      </button>
                    </div>
                  )}
                </div>
                <SheetQueue active={panel === 'queue'} focusRequest={focusRequest} />
              </>
            ) : (
              <div className="sheet-lyrics">
                {lyrics}
                <TouchProgress
                  position={position}
                  duration={duration}
                  entryKey={entry?.key ?? null}
                  onSeek={seek}
                  panel
                />
              </div>
            )}
          </div>
        )}
      </section>
    </div>
  );
}
