// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { setSmall, mountEachTest } from '../testing/dom';
import { DesktopOnlyNotice } from './DesktopOnlyNotice';
import { ErrorBoundary } from './ErrorBoundary';
import { TitleBar } from './TitleBar';
import type { DesktopBridge } from './desktop';

const mounted = mountEachTest();
const { render } = mounted;
function fakeDesktop() {
  const window = vi.fn(async () => undefined);
  return { window } as unknown as DesktopBridge & { window: typeof window };
}

describe('TitleBar', () => {
  it('shows the brand and no window controls in a plain browser', async () => {
    await render(<TitleBar />);
    const bar = mounted.container.querySelector('.titlebar')!;
    expect(bar.className).toBe('titlebar');
    expect(bar.querySelector('.window-brand')!.textContent).toBe('ZVK');
    expect(bar.querySelector('.window-brand img')!.getAttribute('src')).toBe('/icon.png');
    expect(bar.querySelector('.window-controls')).toBeNull();
  });

  it('in the shell: three labelled controls calling the bridge; floating and controls-only classes', async () => {
    const desktop = fakeDesktop();
    window.desktop = desktop;
    await render(<TitleBar floating controlsOnly />);
    const bar = mounted.container.querySelector('.titlebar')!;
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
    expect(mounted.container.querySelector('#content')).not.toBeNull();
    act(() => setSmall(true));
    expect(mounted.container.querySelector('#content')).toBeNull();
    const notice = mounted.container.querySelector('main.desktop-notice')!;
    expect(notice.querySelector('section')!.getAttribute('aria-labelledby')).toBe('desktop-notice-title');
    expect(notice.querySelector('#desktop-notice-title')!.textContent).toBe('Веб-плеер доступен только на ПК');
    expect(notice.querySelector('p')!.textContent).toBe(
      'Откройте сайт на компьютере. На Android слушайте музыку в приложении ZVK.',
    );
    expect(notice.querySelector('a')!.textContent).toBe('Скачать на Android');
    expect(notice.querySelector('.desktop-notice-icon svg')).not.toBeNull();
    act(() => setSmall(false));
    expect(mounted.container.querySelector('#content')).not.toBeNull();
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
    const page = mounted.container.querySelector('.fatal-error')!;
    expect(page.querySelector('h1')!.textContent).toBe('Не удалось открыть интерфейс');
    expect(page.querySelector('p')!.textContent).toBe('Обновите страницу, чтобы попробовать снова.');
    expect(page.querySelector('button')!.textContent).toBe('Перезапустить');
    error.mockRestore();
  });
});
