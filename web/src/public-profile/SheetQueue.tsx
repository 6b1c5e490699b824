import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { moveQueue, playKey, removeQueue, toggle } from '../player';
import { appStore } from '../store';
import { Cover } from '../tracks';
import {
  activeRowScrollTop,
  deleteLayerOpacity,
  releaseSpeed,
  reorderTarget,
  ROW_HEIGHT,
  rowShift,
  rowSwipeDeletes,
  rowSwipeStarts,
  virtualRange,
} from './gestures';

const SLIDE_MS = 180;
const COLLAPSE_MS = 160;
const SETTLE_MS = 180;
const CLICK_GUARD_MS = 150;

interface Swipe {
  key: string;
  pointer: number;
  x: number;
  y: number;
  width: number;
  active: boolean;
  offset: number;
  speed: number;
  lastX: number;
  lastT: number;
}

interface Hold {
  key: string;
  pointer: number;
  y: number;
  start: number;
  dy: number;
  target: number;
  settling: boolean;
}

/** The sheet's queue: virtualised above 100 entries, swipe left to delete, drag the handle to move. */
export function SheetQueue({ active, focusRequest }: { active: boolean; focusRequest: number }) {
  const queue = appStore((s) => s.queue);
  const activeKey = appStore((s) => s.activeKey);
  const playing = appStore((s) => s.playing);
  const list = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const [swipe, setSwipe] = useState<Swipe | null>(null);
  const [leaving, setLeaving] = useState<{ key: string; phase: 'slide' | 'collapse' } | null>(null);
  const [hold, setHold] = useState<Hold | null>(null);
  const guardUntil = useRef(0);
  const pending = useRef<(() => void) | null>(null);
  const timers = useRef<number[]>([]);

  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight || 600);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // A removed list applies what was waiting at once.
  useEffect(
    () => () => {
      for (const t of timers.current) clearTimeout(t);
      pending.current?.();
    },
    [],
  );

  useEffect(() => {
    if (!active || !focusRequest) return;
    const frame = requestAnimationFrame(() => {
      const state = appStore.getState();
      const index = state.queue.findIndex((e) => e.key === state.activeKey);
      if (list.current && index >= 0) list.current.scrollTop = activeRowScrollTop(index);
    });
    return () => cancelAnimationFrame(frame);
  }, [focusRequest, active]);

  const later = (ms: number, fn: () => void) => {
    timers.current.push(window.setTimeout(fn, ms));
  };

  const deleteEntry = (key: string) => {
    pending.current = () => removeQueue(key);
    setLeaving({ key, phase: 'slide' });
    later(SLIDE_MS, () => {
      setLeaving({ key, phase: 'collapse' });
      later(COLLAPSE_MS, () => {
        pending.current = null;
        setLeaving(null);
        removeQueue(key);
      });
    });
  };

  const rowDown = (e: ReactPointerEvent<HTMLLIElement>, key: string) => {
    if (!e.isPrimary || e.button !== 0 || hold || leaving) return;
    if ((e.target as Element).closest('.sheet-handle, .sheet-row-keys')) return;
    const now = e.timeStamp;
    setSwipe({
      key,
      pointer: e.pointerId,
      x: e.clientX,
      y: e.clientY,
      width: e.currentTarget.clientWidth,
      active: false,
      offset: 0,
      speed: 0,
      lastX: e.clientX,
      lastT: now,
    });
  };
  const rowMove = (e: ReactPointerEvent<HTMLLIElement>) => {
    if (!swipe || e.pointerId !== swipe.pointer) return;
    const dx = e.clientX - swipe.x;
    const dy = e.clientY - swipe.y;
    const now = e.timeStamp;
    if (!swipe.active) {
      if (!rowSwipeStarts(dx, dy)) return;
      e.currentTarget.setPointerCapture(e.pointerId);
    }
    const speed = now > swipe.lastT ? (swipe.lastX - e.clientX) / (now - swipe.lastT) : swipe.speed;
    setSwipe({ ...swipe, active: true, offset: Math.max(0, -dx), speed, lastX: e.clientX, lastT: now });
  };
  const rowUp = (e: ReactPointerEvent<HTMLLIElement>, cancelled: boolean) => {
    if (!swipe || e.pointerId !== swipe.pointer) return;
    setSwipe(null);
    if (!swipe.active) return;
    guardUntil.current = performance.now() + CLICK_GUARD_MS;
    const speed = releaseSpeed(swipe.speed, e.timeStamp - swipe.lastT, cancelled);
    if (rowSwipeDeletes(swipe.offset, speed, cancelled, swipe.width)) deleteEntry(swipe.key);
  };

  const handleDown = (e: ReactPointerEvent<HTMLElement>, key: string, index: number) => {
    if (!e.isPrimary || e.button !== 0 || hold || leaving) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    setHold({ key, pointer: e.pointerId, y: e.clientY, start: index, dy: 0, target: index, settling: false });
  };
  const handleMove = (e: ReactPointerEvent<HTMLElement>) => {
    if (!hold || hold.settling || e.pointerId !== hold.pointer) return;
    const count = appStore.getState().queue.length;
    const dy = Math.min((count - 1 - hold.start) * ROW_HEIGHT, Math.max(-hold.start * ROW_HEIGHT, e.clientY - hold.y));
    setHold({ ...hold, dy, target: reorderTarget(hold.start, dy, count) });
  };
  const handleUp = (e: ReactPointerEvent<HTMLElement>, cancelled: boolean) => {
    if (!hold || hold.settling || e.pointerId !== hold.pointer) return;
    const target = cancelled ? hold.start : hold.target;
    guardUntil.current = performance.now() + CLICK_GUARD_MS;
    setHold({ ...hold, target, dy: (target - hold.start) * ROW_HEIGHT, settling: true });
    const apply = () => {
      const from = appStore.getState().queue.findIndex((q) => q.key === hold.key);
      if (from >= 0 && from !== target) moveQueue(from, target);
    };
    pending.current = apply;
    later(SETTLE_MS, () => {
      pending.current = null;
      setHold(null);
      apply();
    });
  };

  const busy = !!swipe?.active || !!hold || !!leaving;
  const range = virtualRange(scrollTop, height, queue.length);
  const rows = queue.slice(range.start, range.end);

  return (
    <div
      className={`sheet-queue${busy ? ' locked' : ''}`}
      ref={list}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      onClickCapture={(e) => {
        if (performance.now() < guardUntil.current) {
          e.stopPropagation();
          e.preventDefault();
        }
      }}
    >
      {queue.length === 0 ? (
        <p className="sheet-empty">Очередь пуста</p>
      ) : (
        <ol
          className="sheet-rows"
          style={{ paddingTop: range.start * ROW_HEIGHT, paddingBottom: (queue.length - range.end) * ROW_HEIGHT }}
        >
          {rows.map((entry, at) => {
            const index = range.start + at;
            const title = entry.track.title || 'Трек';
            const isActive = entry.key === activeKey;
            const swiping = swipe?.active && swipe.key === entry.key ? swipe.offset : 0;
            const gone = leaving?.key === entry.key ? leaving.phase : null;
            const held = hold?.key === entry.key;
            let shift = 0;
            if (hold && !held) shift = rowShift(index, hold.start, hold.target) * ROW_HEIGHT;
            const classes = ['sheet-row'];
            if (isActive) classes.push('active');
            if (held) classes.push('held');
            if (gone) classes.push(gone);
            const transform = held
              ? `translateY(${hold.dy}px)`
              : gone
                ? 'translateX(-100%)'
                : swiping
                  ? `translateX(${-swiping}px)`
                  : shift
                    ? `translateY(${shift}px)`
                    : undefined;
            return (
              <li
                key={entry.key}
                className={classes.join(' ')}
                data-key={entry.key}
                style={{ height: gone === 'collapse' ? 0 : ROW_HEIGHT }}
                onPointerDown={(e) => rowDown(e, entry.key)}
                onPointerMove={rowMove}
                onPointerUp={(e) => rowUp(e, false)}
                onPointerCancel={(e) => rowUp(e, true)}
              >
                <span className="sheet-row-delete" style={{ opacity: deleteLayerOpacity(swiping) }} aria-hidden="true">
                  Удалить
                </span>
                <div
                  className="sheet-row-body"
                  style={{ transform, transition: swiping || (held && !hold?.settling) ? 'none' : undefined }}
                >
                  <button
                    type="button"
                    className="sheet-row-main"
                    onClick={() => {
                      if (busy) return;
                      if (isActive) toggle();
                      else void playKey(entry.key);
                    }}
                  >
                    <span className="sheet-row-cover">
                      <Cover item={entry.track} size={44} />
                      {isActive && playing && (
                        <span className="playing-bars" role="img" aria-label="Сейчас играет">
                          <i />
                          <i />
                          <i />
                        </span>
                      )}
                    </span>
                    <span className="sheet-row-text">
                      <span className="track-title">{title}</span>
                      <span className="track-artist">{entry.track.artist}</span>
                    </span>
                  </button>
                  <span className="sheet-row-keys">
                    <button
                      type="button"
                      aria-label={`Поднять ${title}`}
                      disabled={index === 0}
                      onClick={() => moveQueue(index, index - 1)}
                    >
                      ↑
                    </button>
                    <button
                      type="button"
                      aria-label={`Опустить ${title}`}
                      disabled={index === queue.length - 1}
                      onClick={() => moveQueue(index, index + 1)}
                    >
                      ↓
                    </button>
                    <button
                      type="button"
                      aria-label={`Удалить ${title} из очереди`}
                      onClick={() => removeQueue(entry.key)}
                    >
                      ×
                    </button>
                  </span>
                  <span
                    className="sheet-handle"
                    role="button"
                    tabIndex={-1}
                    aria-label={`Переместить ${title}`}
                    onPointerDown={(e) => handleDown(e, entry.key, index)}
                    onPointerMove={handleMove}
                    onPointerUp={(e) => handleUp(e, false)}
                    onPointerCancel={(e) => handleUp(e, true)}
                  >
                    ≡
                  </span>
                </div>
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
