import type { HTMLAttributes, KeyboardEvent, MouseEvent, SyntheticEvent } from 'react';

// Fields in which Enter submits, as in a form.
const SUBMITTING_FIELDS = new Set([
  'text',
  'search',
  'url',
  'tel',
  'email',
  'password',
  'number',
  'date',
  'month',
  'week',
  'time',
  'datetime-local',
]);

type Props = Omit<HTMLAttributes<HTMLDivElement>, 'onSubmit'> & {
  onSubmit: (event: SyntheticEvent) => void;
};

/**
 * Submits as a form does (Enter in a field, a submit button) without being a form element.
 * WebKitGTK hands each form the page shows, with its controls, to its extension interface and
 * keeps them until the page is left: a window that never leaves its page would keep every form
 * it ever drew.
 */
export function FormBox({ onSubmit, onKeyDown, onClick, role = 'form', children, ...rest }: Props) {
  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    onKeyDown?.(event);
    if (event.defaultPrevented || event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    const field = event.target;
    if (!(field instanceof HTMLInputElement) || !SUBMITTING_FIELDS.has(field.type)) return;
    // A form's default button decides: a disabled one submits nothing.
    const button = event.currentTarget.querySelector<HTMLButtonElement>('button[type=submit], button:not([type])');
    event.preventDefault();
    if (button?.disabled) return;
    onSubmit(event);
  };
  const click = (event: MouseEvent<HTMLDivElement>) => {
    onClick?.(event);
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    const button = event.target.closest('button');
    if (!button || button.type !== 'submit' || button.disabled || !event.currentTarget.contains(button)) return;
    event.preventDefault();
    onSubmit(event);
  };
  return (
    <div role={role} {...rest} onKeyDown={keyDown} onClick={click}>
      {children}
    </div>
  );
}
