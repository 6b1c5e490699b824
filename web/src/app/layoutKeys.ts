// The application's keys and the shell's link guard, kept apart from the layout so
// they can be checked without rendering it.

const TYPING =
  'input, textarea, select, button, dialog, [role="dialog"], [contenteditable=""], [contenteditable="true"]';
/** An element that scrolls with Space itself (the lyrics viewport) keeps the key. */
const OWNS_SPACE = '[data-owns-space]';

export type LayoutKey = 'close-menus' | 'search' | 'toggle' | 'next' | 'previous' | null;

type KeyFields = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'target'>;

function within(target: EventTarget | null, selector: string): boolean {
  const element = target as HTMLElement | null;
  return !!element && typeof element.closest === 'function' && !!element.closest(selector);
}

function insideTyping(target: EventTarget | null): boolean {
  return within(target, TYPING) || (target as HTMLElement | null)?.isContentEditable === true;
}

/** What a key press on the document asks the layout for. */
export function layoutKeyAction(event: KeyFields): LayoutKey {
  if (event.key === 'Escape') return 'close-menus';
  if (event.ctrlKey && typeof event.key === 'string' && event.key.toLowerCase() === 'k') return 'search';
  if (insideTyping(event.target)) return null;
  if (event.key === ' ' || event.code === 'Space')
    return event.ctrlKey || within(event.target, OWNS_SPACE) ? null : 'toggle';
  if (event.ctrlKey && event.key === 'ArrowRight') return 'next';
  if (event.ctrlKey && event.key === 'ArrowLeft') return 'previous';
  return null;
}

/** Closes every open disclosure menu that does not hold `keep`. */
export function closeMenus(root: ParentNode = document, keep: Node | null = null): void {
  for (const details of Array.from(root.querySelectorAll('details[open]'))) {
    if (keep && details.contains(keep)) continue;
    details.removeAttribute('open');
  }
}

/**
 * The in-app path a click on a link should open in this window, or null when the
 * click is left to the page. In the shell a modified or middle click would open a
 * second web-view window, so in-app links always stay in this one.
 */
export function inAppLinkPath(
  event: Pick<MouseEvent, 'button' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey' | 'target' | 'defaultPrevented'>,
  here: string,
  inShell: boolean,
): string | null {
  if (!inShell || event.defaultPrevented) return null;
  const modified = event.ctrlKey || event.metaKey || event.shiftKey || event.altKey || event.button === 1;
  if (!modified) return null;
  const target = event.target as Element | null;
  const link =
    target && typeof target.closest === 'function' ? (target.closest('a[href]') as HTMLAnchorElement | null) : null;
  if (!link) return null;
  let url: URL;
  let page: URL;
  try {
    page = new URL(here);
    url = new URL(link.getAttribute('href') ?? '', page);
  } catch {
    return null;
  }
  // Compared by scheme and host: the shell's own scheme has an opaque origin.
  if (url.protocol !== page.protocol || url.host !== page.host) return null;
  return url.pathname + url.search;
}
