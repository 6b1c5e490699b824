import { useCallback, useLayoutEffect, useRef, useState } from 'react';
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

/** The stylesheet rule that gives the page its two panel widths. */
export function panelWidthsRule(navWidth: number, queueWidth: number): string {
  return `:root { --nav-width: ${navWidth}px; --queue-width: ${queueWidth}px; }`;
}

// The widths reach the layout through a rule in one style element, not as custom properties
// in an element's style attribute: WebKitGTK keeps memory for every inline custom-property
// value it styles a subtree with, a third of a megabyte each time the whole frame is drawn
// again (hidden in the tray and shown, signed out and in) or a resizer moves.
let widthsSheet: HTMLStyleElement | null = null;

export function applyPanelWidths(navWidth: number, queueWidth: number, doc: Document = document): void {
  if (!widthsSheet || widthsSheet.ownerDocument !== doc || !widthsSheet.isConnected) {
    widthsSheet = doc.createElement('style');
    widthsSheet.setAttribute('data-panel-widths', '');
    doc.head.appendChild(widthsSheet);
  }
  const rule = panelWidthsRule(navWidth, queueWidth);
  if (widthsSheet.textContent !== rule) widthsSheet.textContent = rule;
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
  useLayoutEffect(() => applyPanelWidths(navWidth, queueWidth), [navWidth, queueWidth]);
  return { navWidth, queueWidth, setNavWidth, setQueueWidth };
}
