// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { setSmall, mountEachTest } from '../testing/dom';
import { DesktopOnlyNotice } from './DesktopOnlyNotice';
import { ErrorBoundary } from './ErrorBoundary';
import { FormBox } from './FormBox';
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

  it('never replaces the player inside the desktop window, however small the window', async () => {
    window.__ZVK__ = {
      invoke: async () => null,
      listen: async () => () => undefined,
      platform: 'linux',
      apiBase: null,
      mediaBase: '',
    };
    try {
      setSmall(true);
      await render(
        <DesktopOnlyNotice>
          <p id="content">main</p>
        </DesktopOnlyNotice>,
      );
      expect(mounted.container.querySelector('#content')).not.toBeNull();
      expect(mounted.container.querySelector('.desktop-notice')).toBeNull();
    } finally {
      delete window.__ZVK__;
      setSmall(false);
    }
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

describe('FormBox', () => {
  const enter = (el: Element, init: KeyboardEventInit = {}) =>
    act(() =>
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init })),
    );

  async function box({ disabled = false, button = true } = {}) {
    const onSubmit = vi.fn();
    await render(
      <FormBox className="f" onSubmit={onSubmit}>
        <input type="email" />
        <input type="checkbox" />
        <textarea />
        <button type="button">Показать</button>
        {button && (
          <button type="submit" disabled={disabled}>
            Войти
          </button>
        )}
      </FormBox>,
    );
    const el = mounted.container.querySelector('.f')!;
    return { el, onSubmit, q: (s: string) => el.querySelector(s)! };
  }

  it('is no form element, and submits on Enter in a text field and on its submit button', async () => {
    const { el, onSubmit, q } = await box();
    expect(mounted.container.querySelector('form')).toBeNull();
    expect(el.getAttribute('role')).toBe('form');
    await enter(q('input[type=email]'));
    act(() => (q('button[type=submit]') as HTMLButtonElement).click());
    expect(onSubmit).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['Enter in a checkbox', 'input[type=checkbox]', {}],
    ['Enter in a text area', 'textarea', {}],
    ['Enter while an input method composes', 'input[type=email]', { isComposing: true }],
    ['a plain button', 'button[type=button]', null],
  ])('does not submit on %s', async (_, selector, init) => {
    const { onSubmit, q } = await box();
    if (init) await enter(q(selector), init);
    else act(() => (q(selector) as HTMLButtonElement).click());
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('Enter submits nothing while the submit button is disabled, and submits without one', async () => {
    const off = await box({ disabled: true });
    await enter(off.q('input[type=email]'));
    expect(off.onSubmit).not.toHaveBeenCalled();
    const none = await box({ button: false });
    await enter(none.q('input[type=email]'));
    expect(none.onSubmit).toHaveBeenCalledTimes(1);
  });
});
