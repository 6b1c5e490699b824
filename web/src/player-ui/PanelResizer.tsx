import { useCallback, useRef, useState } from 'react';
import { readStored, writeStored } from '../store';
import {
  NAV_COLLAPSED,
  NAV_MAX,
  normalizeWidth,
  QUEUE_MAX,
  QUEUE_MIN,
  storedNavWidth,
  storedQueueWidth,
  widthForDoubleClick,
  widthForDrag,
  widthForKey,
  type ResizerSide,
} from './panelWidths';

export interface PanelResizerProps {
  side: ResizerSide;
  value: number;
  onChange: (width: number) => void;
}

export function PanelResizer({ side, value, onChange }: PanelResizerProps) {
  const drag = useRef<{ x: number; width: number } | null>(null);
  const request = (width: number) => onChange(normalizeWidth(side, width));
  return (
    <div
      className={`panel-resizer ${side}`}
      role="separator"
      tabIndex={0}
      aria-orientation="vertical"
      aria-label={side === 'left' ? 'Ширина навигации' : 'Ширина очереди'}
      aria-valuemin={side === 'left' ? NAV_COLLAPSED : QUEUE_MIN}
      aria-valuemax={side === 'left' ? NAV_MAX : QUEUE_MAX}
      aria-valuenow={value}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { x: e.clientX, width: value };
      }}
      onPointerMove={(e) => {
        const start = drag.current;
        if (!start) return;
        request(widthForDrag(side, start.width, e.clientX - start.x));
      }}
      onPointerUp={(e) => {
        drag.current = null;
        e.currentTarget.releasePointerCapture?.(e.pointerId);
      }}
      onPointerCancel={() => {
        drag.current = null;
      }}
      onDoubleClick={() => {
        const width = widthForDoubleClick(side, value);
        if (width !== null) request(width);
      }}
      onKeyDown={(e) => {
        const width = widthForKey(side, value, e.key);
        if (width === null) return;
        e.preventDefault();
        request(width);
      }}
    />
  );
}

/** The layout's two panel widths, read from and written back to web storage. */
export function usePanelWidths() {
  const [navWidth, setNav] = useState(() => storedNavWidth(readStored<unknown>('navWidth', 208)));
  const [queueWidth, setQueue] = useState(() => storedQueueWidth(readStored<unknown>('queueWidth', 300)));
  const setNavWidth = useCallback((width: number) => {
    const next = normalizeWidth('left', width);
    setNav(next);
    writeStored('navWidth', next);
  }, []);
  const setQueueWidth = useCallback((width: number) => {
    const next = normalizeWidth('right', width);
    setQueue(next);
    writeStored('queueWidth', next);
  }, []);
  const style = { '--nav-width': `${navWidth}px`, '--queue-width': `${queueWidth}px` } as React.CSSProperties;
  return { navWidth, queueWidth, setNavWidth, setQueueWidth, style };
}
