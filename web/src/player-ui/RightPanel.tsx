import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import {
  ArrowDown,
  ArrowUp,
  ChevronDown,
  ChevronUp,
  GripVertical,
  ListMusic,
  Maximize2,
  Save,
  Trash2,
  X,
} from 'lucide-react';
import { clearQueue, moveQueue, playKey, removeQueue } from '../player';
import { appStore, setAppState } from '../store';
import { Cover, EmptyState, IconButton, useRowWindow } from '../tracks';
import type { ResizerSide } from './panelWidths';
import { jumpDirection } from './queueJump';
import { PanelResizer } from './PanelResizer';
import type { PlayerVariant } from './PlayerBar';
import { SaveQueueDialog } from './SaveQueueDialog';
import { SavedQueuesDialog } from './SavedQueuesList';
import type { Track } from '../api/types';

/**
 * The queue's rows in play order. Only those the scroll area shows (and a few either side)
 * are in the document, as in the long lists: a queue of thousands opens at once, and a
 * track change redraws a screenful, not every entry.
 */
export function QueueRows() {
  const queue = appStore((s) => s.queue);
  const activeKey = appStore((s) => s.activeKey);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const body = useRef<HTMLOListElement>(null);
  const { rows } = useRowWindow(queue.length, body, '.queue-row');
  const shown = queue.slice(rows.start, rows.end);
  return (
    <ol className="queue-rows" ref={body} style={{ paddingTop: rows.before, paddingBottom: rows.after }}>
      {shown.map((entry, at) => {
        const index = rows.start + at;
        const classes = ['queue-row'];
        if (entry.key === activeKey) classes.push('selected');
        if (dragFrom === index) classes.push('dragging');
        return (
          <li
            key={entry.key}
            className={classes.join(' ')}
            aria-current={entry.key === activeKey ? 'true' : undefined}
            aria-posinset={index + 1}
            aria-setsize={queue.length}
            draggable
            onDragStart={(e) => {
              setDragFrom(index);
              e.dataTransfer.effectAllowed = 'move';
              e.dataTransfer.setData('text/plain', String(index));
            }}
            onDragOver={(e) => e.preventDefault()}
            onDragEnd={() => setDragFrom(null)}
            onDrop={(e) => {
              e.preventDefault();
              const from = dragFrom ?? Number(e.dataTransfer.getData('text/plain'));
              setDragFrom(null);
              if (Number.isInteger(from) && from !== index) moveQueue(from, index);
            }}
          >
            <span className="queue-grip" aria-hidden="true">
              <GripVertical size={14} />
            </span>
            <button type="button" className="queue-play" onClick={() => void playKey(entry.key)}>
              <Cover item={entry.track} size={38} />
              <span className="queue-text">
                <span className="track-title" title={entry.track.title}>
                  {entry.track.title}
                </span>
                <span className="track-artist" title={entry.track.artist}>
                  {entry.track.artist}
                </span>
              </span>
            </button>
            <span className="queue-row-actions">
              <IconButton label="Поднять в очереди" disabled={index === 0} onClick={() => moveQueue(index, index - 1)}>
                <ChevronUp size={15} aria-hidden="true" />
              </IconButton>
              <IconButton
                label="Опустить в очереди"
                disabled={index === queue.length - 1}
                onClick={() => moveQueue(index, index + 1)}
              >
                <ChevronDown size={15} aria-hidden="true" />
              </IconButton>
              <IconButton label="Удалить из очереди" onClick={() => removeQueue(entry.key)}>
                <X size={15} aria-hidden="true" />
              </IconButton>
            </span>
          </li>
        );
      })}
    </ol>
  );
}

/**
 * Where the active row is on the screen, drawn or not: the rows stand one row's height
 * apart from the top of their list. Null without an active row or a drawn one to measure.
 */
function activeRowRect(area: HTMLElement, index: number): { top: number; bottom: number; height: number } | null {
  const list = area.querySelector<HTMLElement>('.queue-rows');
  const row = list?.querySelector<HTMLElement>('.queue-row');
  if (!list || !row || index < 0) return null;
  const height = row.getBoundingClientRect().height;
  const top = list.getBoundingClientRect().top + index * height;
  return { top, bottom: top + height, height };
}

export function QueueJumpButton({ areaRef }: { areaRef: RefObject<HTMLElement | null> }) {
  const activeIndex = appStore((s) => (s.activeKey === null ? -1 : s.queue.findIndex((e) => e.key === s.activeKey)));
  const length = appStore((s) => s.queue.length);
  const [direction, setDirection] = useState<'up' | 'down' | null>(null);

  const check = useCallback(() => {
    const area = areaRef.current;
    const row = area && activeRowRect(area, activeIndex);
    setDirection(area && row ? jumpDirection(row, area.getBoundingClientRect()) : null);
  }, [areaRef, activeIndex]);

  useEffect(() => {
    check();
  }, [check, length]);

  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    area.addEventListener('scroll', check, { passive: true });
    window.addEventListener('resize', check);
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(check);
      observer.observe(area);
    }
    return () => {
      area.removeEventListener('scroll', check);
      window.removeEventListener('resize', check);
      observer?.disconnect();
    };
  }, [areaRef, check]);

  if (!direction) return null;
  const jump = () => {
    const area = areaRef.current;
    const r = area && activeRowRect(area, activeIndex);
    if (!area || !r) return;
    const a = area.getBoundingClientRect();
    area.scrollTo({ top: area.scrollTop + (r.top - a.top) - (a.height - r.height) / 2, behavior: 'smooth' });
  };
  return (
    <button
      type="button"
      className={`queue-jump ${direction}`}
      aria-label={direction === 'up' ? 'К текущему треку (выше)' : 'К текущему треку (ниже)'}
      title="К текущему треку"
      onClick={jump}
    >
      {direction === 'up' ? <ArrowUp size={15} aria-hidden="true" /> : <ArrowDown size={15} aria-hidden="true" />}
    </button>
  );
}

export interface RightPanelProps {
  variant?: PlayerVariant;
  width: number;
  onWidthChange: (width: number) => void;
  /** The lyrics panel shown on the lyrics tab. */
  lyrics?: ReactNode;
  onLyricsFull?: () => void;
  /** Opens the save-queue dialog; without it the panel shows the dialog itself. */
  onSaveQueue?: () => void;
  onAdd?: (track: Track) => void;
}

export function RightPanel({
  variant = 'main',
  width,
  onWidthChange,
  lyrics,
  onLyricsFull,
  onSaveQueue,
  onAdd,
}: RightPanelProps) {
  const panel = appStore((s) => s.panel);
  const count = appStore((s) => s.queue.length);
  const area = useRef<HTMLDivElement>(null);
  const [saving, setSaving] = useState(false);
  const [savedOpen, setSavedOpen] = useState(false);
  const side: ResizerSide = 'right';
  if (!panel) return null;
  const tab = panel === 'lyrics' ? 'lyrics' : 'queue';

  return (
    <aside className="right-panel" aria-label="Боковая панель">
      <PanelResizer side={side} value={width} onChange={onWidthChange} />
      <div className="panel-head">
        <div className="panel-tabs" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={tab === 'queue'}
            className={tab === 'queue' ? 'active' : ''}
            onClick={() => setAppState({ panel: 'queue' })}
          >
            Очередь <span className="count">{count}</span>
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={tab === 'lyrics'}
            className={tab === 'lyrics' ? 'active' : ''}
            onClick={() => setAppState({ panel: 'lyrics' })}
          >
            Текст
          </button>
        </div>
        {variant === 'main' && tab === 'lyrics' && (
          <IconButton
            label="Текст на весь экран"
            onClick={() => (onLyricsFull ? onLyricsFull() : setAppState({ lyricsFull: true }))}
          >
            <Maximize2 size={16} aria-hidden="true" />
          </IconButton>
        )}
        <IconButton label="Скрыть панель" onClick={() => setAppState({ panel: null })}>
          <X size={17} aria-hidden="true" />
        </IconButton>
      </div>
      {tab === 'lyrics' ? (
        <div className="panel-lyrics">{lyrics}</div>
      ) : (
        <div className="panel-queue">
          <div className="queue-head">
            <h3>Треки</h3>
            {count > 0 && (
              <button type="button" className="text-button" onClick={() => clearQueue()}>
                <Trash2 size={13} aria-hidden="true" />
                Очистить очередь
              </button>
            )}
          </div>
          <div className="queue-list" ref={area}>
            {count > 0 ? (
              <QueueRows />
            ) : (
              <EmptyState icon={ListMusic} title="Очередь пуста" text="Добавьте трек через меню." />
            )}
          </div>
          {variant === 'main' && <QueueJumpButton areaRef={area} />}
          <div className="queue-foot">
            <button
              type="button"
              className="secondary-button"
              disabled={count === 0}
              onClick={() => (onSaveQueue ? onSaveQueue() : setSaving(true))}
            >
              <Save size={15} aria-hidden="true" />
              Сохранить очередь
            </button>
            {variant === 'public' && (
              <button type="button" className="secondary-button" onClick={() => setSavedOpen(true)}>
                Сохранённые очереди
              </button>
            )}
          </div>
        </div>
      )}
      {saving && <SaveQueueDialog variant={variant} onClose={() => setSaving(false)} />}
      {savedOpen && <SavedQueuesDialog onAdd={onAdd} onClose={() => setSavedOpen(false)} />}
    </aside>
  );
}
