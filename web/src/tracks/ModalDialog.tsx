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
  close.current = () => {
    if (!busy) onClose?.();
  };

  useEffect(() => {
    if (embedded) return;
    const dialog = ref.current;
    if (!dialog) return;
    const before = document.activeElement as HTMLElement | null;
    if (!dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    }
    // Opening focuses the first control it finds, which in the shell is the floating
    // "minimise" button: Enter would hide the window. Focus the marked field, else the dialog.
    const first = dialog.querySelector<HTMLElement>('[data-autofocus]');
    (first ?? dialog).focus({ preventScroll: true });
    return () => {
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
    <dialog
      ref={ref}
      tabIndex={-1}
      className={classes.join(' ')}
      aria-labelledby={titleId}
      onCancel={(event) => {
        event.preventDefault();
        close.current();
      }}
      onClick={(event) => {
        // A click on the backdrop lands on the dialog element outside its box.
        if (event.target !== event.currentTarget) return;
        const box = event.currentTarget.getBoundingClientRect();
        const inside =
          event.clientX >= box.left &&
          event.clientX <= box.right &&
          event.clientY >= box.top &&
          event.clientY <= box.bottom;
        if (!inside) close.current();
      }}
    >
      {typeof window !== 'undefined' && window.desktop && <TitleBar floating controlsOnly />}
      <header className="modal-head">
        <h2 id={titleId}>{title}</h2>
        <IconButton label="Закрыть" disabled={busy} onClick={() => close.current()}>
          <X size={18} aria-hidden="true" />
        </IconButton>
      </header>
      {children}
    </dialog>
  );
}
