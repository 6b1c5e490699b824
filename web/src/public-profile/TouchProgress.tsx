import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { formatTime } from '../tracks';
import { pendingReached, seekKeyValue } from './gestures';

const PENDING_LIMIT_MS = 1500;

export interface TouchProgressProps {
  position: number;
  duration: number;
  entryKey: string | null;
  onSeek: (seconds: number) => void;
  disabled?: boolean;
  panel?: boolean;
}

interface Pending {
  target: number;
  from: number;
  at: number;
}

/** The sheet's seek bar: drag with a finger, keys step, and the bar holds a seek until the player gets there. */
export function TouchProgress({
  position,
  duration,
  entryKey,
  onSeek,
  disabled = false,
  panel = false,
}: TouchProgressProps) {
  const bar = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<{ pointer: number; value: number } | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [entry, setEntry] = useState(entryKey);
  if (entry !== entryKey) {
    setEntry(entryKey);
    setDrag(null);
    setPending(null);
  }
  const off = disabled || !entryKey || !(duration > 0);

  useEffect(() => {
    if (!pending) return;
    if (pendingReached(pending.target, pending.from, position)) {
      setPending(null);
      return;
    }
    const timer = setTimeout(() => setPending(null), Math.max(0, pending.at + PENDING_LIMIT_MS - Date.now()));
    return () => clearTimeout(timer);
  }, [pending, position]);

  const shown = drag ? drag.value : pending ? pending.target : position;
  const valueAt = (clientX: number) => {
    const rect = bar.current!.getBoundingClientRect();
    const ratio = rect.width > 0 ? Math.min(1, Math.max(0, (clientX - rect.left) / rect.width)) : 0;
    return ratio * duration;
  };
  const commit = (value: number) => {
    setPending({ target: value, from: position, at: Date.now() });
    onSeek(value);
  };
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (off || !e.isPrimary || e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    setDrag({ pointer: e.pointerId, value: valueAt(e.clientX) });
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag && e.pointerId === drag.pointer) setDrag({ ...drag, value: valueAt(e.clientX) });
  };
  const up = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    setDrag(null);
    commit(drag.value);
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    if (off) return;
    const next = seekKeyValue(e.key, shown, duration);
    if (next === null) return;
    e.preventDefault();
    commit(next);
  };
  const ratio = duration > 0 ? Math.min(1, Math.max(0, shown / duration)) : 0;

  return (
    <div className={`touch-progress${panel ? ' panel' : ''}`}>
      <div
        ref={bar}
        className="touch-progress-bar"
        role="slider"
        tabIndex={off ? -1 : 0}
        aria-label="Позиция воспроизведения"
        aria-valuemin={0}
        aria-valuemax={duration > 0 ? duration : 0}
        aria-valuenow={Math.floor(shown)}
        aria-valuetext={`${formatTime(shown)} из ${formatTime(duration)}`}
        aria-disabled={off || undefined}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={() => setDrag(null)}
        onKeyDown={key}
      >
        <span className="touch-progress-fill" style={{ width: `${ratio * 100}%` }} />
      </div>
      <div className="touch-progress-times">
        <span>{formatTime(shown)}</span>
        <span>{duration > 0 ? `-${formatTime(Math.max(0, duration - shown))}` : formatTime(duration)}</span>
      </div>
    </div>
  );
}
