import { useEffect, useRef, type ReactNode } from 'react';
import { X } from 'lucide-react';

/** The open playlist over the profile; Escape and the backdrop close it, the focus comes back. */
export function PlaylistOverlay({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (document.querySelector('dialog[open], [role=menu]')) return;
      e.preventDefault();
      close.current();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      before?.focus();
    };
  }, []);

  return (
    <div
      className="pp-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close.current();
      }}
    >
      <div
        className="pp-overlay-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Плейлист пользователя"
        tabIndex={-1}
        ref={panel}
      >
        <header className="pp-overlay-head">
          <span>Плейлист пользователя</span>
          <button
            type="button"
            className="icon-button"
            aria-label="Закрыть плейлист"
            title="Закрыть плейлист"
            onClick={onClose}
          >
            <X aria-hidden="true" />
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}
