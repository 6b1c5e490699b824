// Small shared pieces: icon button, cover, empty and loading states, heading,
// collapsible text, playlist cards and the list filter.
import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type ReactNode,
  type Ref,
} from 'react';
import { Loader2, Music2, Play, Search, X, type LucideIcon } from 'lucide-react';
import type { Playlist } from '../api/types';

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  active?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

/** A button whose label is both its tooltip and its accessible name. */
export function IconButton({ label, active = false, className, children, type = 'button', ...rest }: IconButtonProps) {
  const classes = ['icon-button'];
  if (active) classes.push('active');
  if (className) classes.push(className);
  return (
    <button type={type} {...rest} className={classes.join(' ')} aria-label={label} title={label}>
      {children}
    </button>
  );
}

export interface CoverProps {
  item: { artworkUrl?: string | null } | null | undefined;
  size?: number;
  className?: string;
}

/** Which cover addresses may load; a page showing other people's lists narrows it. */
export const CoverUrlRule = createContext<(url: unknown) => string | null>((url) =>
  typeof url === 'string' && url ? url : null,
);

export function Cover({ item, size, className }: CoverProps) {
  const url = useContext(CoverUrlRule)(item?.artworkUrl) || '';
  const [failed, setFailed] = useState<string | null>(null);
  const style = size ? { width: size, height: size } : undefined;
  const broken = failed === url;
  return (
    <div className={className ? `cover ${className}` : 'cover'} style={style}>
      {url && !broken ? (
        <img src={url} alt="" loading="lazy" onError={() => setFailed(url)} />
      ) : (
        <Music2 size={size ? Math.max(14, Math.round(size * 0.4)) : 17} aria-hidden="true" />
      )}
    </div>
  );
}

export interface EmptyStateProps {
  icon?: LucideIcon;
  title: string;
  text?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon: Icon = Music2, title, text, action }: EmptyStateProps) {
  return (
    <div className="empty-state">
      <div className="empty-state-icon">
        <Icon size={22} aria-hidden="true" />
      </div>
      <h3>{title}</h3>
      {text && <p>{text}</p>}
      {action}
    </div>
  );
}

export function LoadingLine() {
  return (
    <div className="loading-line" role="status">
      <Loader2 size={16} className="spin" aria-hidden="true" />
      Загружаем музыку…
    </div>
  );
}

export interface PageHeadingProps {
  eyebrow?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}

export function PageHeading({ eyebrow, title, description, action }: PageHeadingProps) {
  return (
    <header className="page-heading">
      <div className="page-heading-text">
        {eyebrow && <p className="eyebrow">{eyebrow}</p>}
        <h1>{title}</h1>
        {description && <p className="page-heading-description">{description}</p>}
      </div>
      {action && <div className="page-heading-action">{action}</div>}
    </header>
  );
}

export function CollapsibleText({ text, lines = 3 }: { text: string | null | undefined; lines?: number }) {
  const ref = useRef<HTMLParagraphElement>(null);
  const [expanded, setExpanded] = useState(false);
  const [overflows, setOverflows] = useState(false);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setOverflows(el.scrollHeight - el.clientHeight > 1);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [text, lines, expanded]);

  if (!text || !text.trim()) return null;
  return (
    <div className="collapsible-text">
      <p
        ref={ref}
        className={expanded ? 'expanded' : 'clamped'}
        style={expanded ? undefined : { WebkitLineClamp: lines }}
      >
        {text}
      </p>
      {(overflows || expanded) && (
        <button type="button" className="text-button" onClick={() => setExpanded((v) => !v)}>
          {expanded ? 'Свернуть' : 'Показать полностью'}
        </button>
      )}
    </div>
  );
}

export function PlaylistCardGrid({ playlists, onOpen }: { playlists: Playlist[]; onOpen: (id: string) => void }) {
  return (
    <div className="playlist-grid">
      {playlists.map((playlist) => {
        const count = playlist.trackCount ?? (playlist.tracks?.length ?? 0) + (playlist.txtTracks?.length ?? 0);
        return (
          <button type="button" key={playlist.id} className="playlist-card" onClick={() => onOpen(playlist.id)}>
            <span className="playlist-card-art">
              <Cover item={playlist} className="playlist-card-cover" />
              <span className="play-badge" aria-hidden="true">
                <Play size={16} fill="currentColor" />
              </span>
            </span>
            <span className="playlist-card-name" title={playlist.name}>
              {playlist.name}
            </span>
            <span className="playlist-card-meta">
              {count} треков{playlist.sourceAuthor ? ` / ${playlist.sourceAuthor}` : ''}
            </span>
          </button>
        );
      })}
    </div>
  );
}

export interface InlineSearchFieldProps {
  value: string;
  onChange: (value: string) => void;
  label: string;
  placeholder?: string;
}

export function InlineSearchField({ value, onChange, label, placeholder = 'Найти в списке' }: InlineSearchFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <div className="inline-search">
      <Search size={15} aria-hidden="true" />
      <input
        ref={input}
        type="search"
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      {value && (
        <IconButton
          label={`Очистить ${label.toLowerCase()}`}
          onClick={() => {
            onChange('');
            input.current?.focus();
          }}
        >
          <X size={14} aria-hidden="true" />
        </IconButton>
      )}
    </div>
  );
}

/** Ticks once a second while `on`; answers the current time. */
export function useClock(on = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}
