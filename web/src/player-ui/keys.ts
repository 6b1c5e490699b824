// The public player's keys: Space plays or pauses, Ctrl+arrows skip.
import { next, previous, toggle } from '../player';

const TYPING =
  'input, textarea, select, button, a, dialog, [contenteditable=""], [contenteditable="true"], [role=menu]';

/** The player action a key press asks for, or null when the key belongs to something else. */
export function playerKeyAction(
  event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'defaultPrevented' | 'target'>,
): 'toggle' | 'next' | 'previous' | null {
  if (event.defaultPrevented) return null;
  const target = event.target as Element | null;
  if (target && typeof target.closest === 'function' && target.closest(TYPING)) return null;
  if ((target as HTMLElement | null)?.isContentEditable) return null;
  if (event.key === ' ' || event.code === 'Space') return event.ctrlKey ? null : 'toggle';
  if (event.ctrlKey && event.key === 'ArrowRight') return 'next';
  if (event.ctrlKey && event.key === 'ArrowLeft') return 'previous';
  return null;
}

/** Installs the keys on the document; answers the removal. */
export function installPlayerKeys(active: () => boolean): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!active()) return;
    const action = playerKeyAction(event);
    if (!action) return;
    event.preventDefault();
    if (action === 'toggle') toggle();
    else if (action === 'next') next();
    else previous();
  };
  document.addEventListener('keydown', onKey);
  return () => document.removeEventListener('keydown', onKey);
}
