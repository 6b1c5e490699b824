import { useEffect, useId, useRef, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { TitleBar } from '../frame';
import { IconButton } from './controls';

export interface ModalDialogProps {
  title: ReactNode;
  onClose?: () => void;
  wide?: boolean;
  embedded?: boolean;
  /** While set, the dialog cannot be closed (work in progress). */
  busy?: boolean;
  className?: string;
  children?: ReactNode;
}

export function ModalDialog({
  title,
  onClose,
  wide = false,
  embedded = false,
  busy = false,
  className,
  children,
}: ModalDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const close = useRef<() => void>(() => undefined);
  const pressedBeside = useRef(false);
  close.current = () => {
    if (!busy) onClose?.();
  };

  useEffect(() => {
    if (embedded) return;
    const dialog = ref.current;
    if (!dialog) return;
    const before = document.activeElement as HTMLElement | null;
    // Opened as a plain dialog over a layer of its own: WebKitGTK keeps some 50 KB for every
    // modal opening (showModal) until the page is left. The layer takes the clicks beside the
    // box, and the focus stays inside.
    if (!dialog.open) {
      if (typeof dialog.show === 'function') dialog.show();
      else dialog.setAttribute('open', '');
    }
    // Opening focuses the first control it finds, which in the shell is the floating
    // "minimise" button: Enter would hide the window. Focus the marked field, else the dialog.
    const first = dialog.querySelector<HTMLElement>('[data-autofocus]');
    (first ?? dialog).focus({ preventScroll: true });
    // The last layer is the one on top; a dialog beneath it leaves the keys and the focus be.
    const onTop = () => {
      const layers = [...document.querySelectorAll('.modal-layer')].filter((l) =>
        l.querySelector(':scope > dialog[open]'),
      );
      return dialog.open && layers[layers.length - 1] === dialog.parentElement;
    };
    const keepFocus = (event: FocusEvent) => {
      if (!onTop() || !(event.target instanceof Node) || dialog.parentElement?.contains(event.target)) return;
      dialog.focus({ preventScroll: true });
    };
    // Escape closes wherever the focus is, even fallen to the page when a button went disabled.
    const escape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || !onTop()) return;
      event.preventDefault();
      close.current();
    };
    document.addEventListener('focusin', keepFocus);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('focusin', keepFocus);
      document.removeEventListener('keydown', escape);
      if (dialog.open && typeof dialog.close === 'function') dialog.close();
      before?.focus?.({ preventScroll: true });
    };
  }, [embedded]);

  const classes = ['modal'];
  if (wide) classes.push('wide');
  if (className) classes.push(className);

  if (embedded) {
    return (
      <section className={`${classes.join(' ')} auth-card`} aria-labelledby={titleId}>
        <h2 id={titleId}>{title}</h2>
        {children}
      </section>
    );
  }

  return (
    <div
      className="modal-layer"
      onMouseDown={(event) => (pressedBeside.current = event.target === event.currentTarget)}
      onClick={(event) => {
        // A click beside the box closes, unless it began inside (a selection dragged out).
        if (event.target === event.currentTarget && pressedBeside.current) close.current();
        pressedBeside.current = false;
      }}
    >
      <dialog ref={ref} tabIndex={-1} className={classes.join(' ')} aria-modal="true" aria-labelledby={titleId}>
        {typeof window !== 'undefined' && window.desktop && <TitleBar floating controlsOnly />}
        <header className="modal-head">
          <h2 id={titleId}>{title}</h2>
          <IconButton label="Закрыть" disabled={busy} onClick={() => close.current()}>
            <X size={18} aria-hidden="true" />
          </IconButton>
        </header>
        {children}
      </dialog>
    </div>
  );
}
