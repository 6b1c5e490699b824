// The window is an application, not a browser tab: no reload, zoom, context
// menu or file drops, and the title bar moves the window.

const ZOOM_KEYS = new Set(['+', '-', '=', '0']);

export function isBlockedKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): boolean {
  const key = event.key.toLowerCase();
  if (key === 'f5') return true;
  const mod = event.ctrlKey || event.metaKey;
  if (!mod) return false;
  return key === 'r' || ZOOM_KEYS.has(key);
}

export function blockBrowserGestures(doc: Document = document): void {
  doc.addEventListener('contextmenu', (e) => e.preventDefault());
  doc.addEventListener(
    'keydown',
    (e) => {
      if (isBlockedKey(e)) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    true,
  );
  doc.addEventListener(
    'wheel',
    (e) => {
      if (e.ctrlKey) e.preventDefault();
    },
    { passive: false, capture: true },
  );
  doc.addEventListener('dragover', (e) => e.preventDefault());
  doc.addEventListener('drop', (e) => e.preventDefault());
}

const DRAG_AREA = '.titlebar, .pp-header, .public-header';
const NO_DRAG = 'button, a, input, select, textarea, label, [role=button], .window-controls';

export type DragAction = 'maximize' | 'drag' | null;

export function titleBarAction(target: Element | null, button: number, detail: number): DragAction {
  if (button !== 0 || !target) return null;
  if (!target.closest(DRAG_AREA) || target.closest(NO_DRAG)) return null;
  return detail === 2 ? 'maximize' : 'drag';
}

export function installTitleBarDragging(
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>,
  doc: Document = document,
): void {
  doc.addEventListener('mousedown', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    const action = titleBarAction(target, e.button, e.detail);
    if (action === 'maximize') invoke('plugin:window|toggle_maximize', { label: 'main' }).catch(() => undefined);
    else if (action === 'drag') invoke('plugin:window|start_dragging', { label: 'main' }).catch(() => undefined);
  });
}
