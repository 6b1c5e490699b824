// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root as ReactRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DesktopOnlyNotice } from './DesktopOnlyNotice';
import { ErrorBoundary } from './ErrorBoundary';
import { Root } from './Root';
import { TitleBar } from './TitleBar';
import type { DesktopBridge } from './desktop';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let small = false;
const mediaListeners = new Set<() => void>();
function setSmall(value: boolean) {
  small = value;
  for (const l of mediaListeners) l();
}
window.matchMedia = ((query: string) => ({
  get matches() {
    return small;
  },
  media: query,
  addEventListener: (_: string, l: () => void) => mediaListeners.add(l),
  removeEventListener: (_: string, l: () => void) => mediaListeners.delete(l),
})) as unknown as typeof window.matchMedia;

let container: HTMLElement;
let root: ReactRoot;

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  small = false;
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  delete window.desktop;
});

const render = async (node: React.ReactNode) => {
  await act(async () => root.render(node));
};

/** Waits, letting React settle lazy chunks inside act(), until the selector matches. */
async function until(selector: string, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  while (!container.querySelector(selector)) {
    if (Date.now() > deadline) throw new Error(`${selector} never appeared`);
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}

function fakeDesktop() {
  const window = vi.fn(async () => undefined);
  return { window } as unknown as DesktopBridge & { window: typeof window };
}

describe('TitleBar', () => {
  it('shows the brand and no window controls in a plain browser', async () => {
    await render(<TitleBar />);
    const bar = container.querySelector('.titlebar')!;
    expect(bar.className).toBe('titlebar');
    expect(bar.querySelector('.window-brand')!.textContent).toBe('ZVK');
    expect(bar.querySelector('.window-brand img')!.getAttribute('src')).toBe('/icon.png');
    expect(bar.querySelector('.window-controls')).toBeNull();
  });

  it('in the shell: three labelled controls calling the bridge; floating and controls-only classes', async () => {
    const desktop = fakeDesktop();
    window.desktop = desktop;
    await render(<TitleBar floating controlsOnly />);
    const bar = container.querySelector('.titlebar')!;
    expect(bar.className).toBe('titlebar titlebar-floating titlebar-controls-only');
    expect(bar.querySelector('.window-brand')).toBeNull();
    const buttons = [...bar.querySelectorAll('.window-controls button')];
    expect(buttons.map((b) => b.getAttribute('aria-label'))).toEqual([
      'Свернуть окно',
      'Развернуть окно',
      'Закрыть окно',
    ]);
    expect(buttons[2].className).toBe('window-close');
    for (const b of buttons) act(() => (b as HTMLButtonElement).click());
    expect(desktop.window.mock.calls).toEqual([['minimize'], ['maximize'], ['close']]);
  });
});

describe('DesktopOnlyNotice', () => {
  it('replaces its content while the small-screen query matches, live', async () => {
    await render(
      <DesktopOnlyNotice>
        <p id="content">main</p>
      </DesktopOnlyNotice>,
    );
    expect(container.querySelector('#content')).not.toBeNull();
    act(() => setSmall(true));
    expect(container.querySelector('#content')).toBeNull();
    const notice = container.querySelector('main.desktop-notice')!;
    expect(notice.querySelector('section')!.getAttribute('aria-labelledby')).toBe('desktop-notice-title');
    expect(notice.querySelector('#desktop-notice-title')!.textContent).toBe('Веб-плеер доступен только на ПК');
    expect(notice.querySelector('p')!.textContent).toBe(
      'Откройте сайт на компьютере. На Android слушайте музыку в приложении ZVK.',
    );
    expect(notice.querySelector('a')!.textContent).toBe('Скачать на Android');
    expect(notice.querySelector('.desktop-notice-icon svg')).not.toBeNull();
    act(() => setSmall(false));
    expect(container.querySelector('#content')).not.toBeNull();
  });
});

describe('ErrorBoundary', () => {
  it('shows the fatal page when a descendant fails while rendering', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    function Broken(): never {
      throw new Error('boom');
    }
    await render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    const page = container.querySelector('.fatal-error')!;
    expect(page.querySelector('h1')!.textContent).toBe('Не удалось открыть интерфейс');
    expect(page.querySelector('p')!.textContent).toBe('Обновите страницу, чтобы попробовать снова.');
    expect(page.querySelector('button')!.textContent).toBe('Перезапустить');
    error.mockRestore();
  });
});

describe('Root', () => {
  const at = (path: string) => window.history.replaceState(null, '', path);

  it.each([
    ['/users/1001', '.pp-header'],
    ['/users', '.pp-header'],
    ['/share/abc', '.public-header'],
    ['/share.html', '.public-header'],
  ])('%s renders its public root with the floating controls in the shell', async (path, marker) => {
    window.desktop = fakeDesktop();
    at(path);
    await render(<Root />);
    await until(marker);
    expect(container.querySelector('.titlebar-floating.titlebar-controls-only')).not.toBeNull();
    expect(container.querySelector('.desktop-shell')).toBeNull();
  });

  it('a public root has no floating bar in a plain browser', async () => {
    at('/share/abc');
    await render(<Root />);
    await until('.public-header');
    expect(container.querySelector('.titlebar-floating')).toBeNull();
  });

  it('other paths show the loading line, then the main layout', async () => {
    at('/sharex');
    await render(<Root />);
    await until('.desktop-shell');
    expect(container.querySelector('.pp-header, .public-header')).toBeNull();
  });

  it('small screens get the notice instead of the main layout', async () => {
    small = true;
    at('/');
    await render(<Root />);
    expect(container.querySelector('.desktop-notice')).not.toBeNull();
    expect(container.querySelector('.desktop-shell')).toBeNull();
  });
});
