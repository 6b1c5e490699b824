// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import type { DesktopBridge } from '../frame/desktop';
import { startSessionTokenBridge } from '../frame/sessionToken';
import { setSmall, mountEachTest } from '../testing/dom';
import { Root } from './Root';

const mounted = mountEachTest();
const { render, until } = mounted;

function fakeDesktop() {
  // The public profile root starts its player, which listens for media keys.
  return { window: vi.fn(async () => undefined), on: vi.fn(() => () => undefined) } as unknown as DesktopBridge;
}

describe('Root', () => {
  const at = (path: string) => window.history.replaceState(null, '', path);

  // First, before any root has loaded: each waits for the token once.
  it('shows the title bar and the loading line while the secret store has not answered', async () => {
    window.desktop = {
      ...fakeDesktop(),
      downloads: { list: async () => [], jobs: async () => [] },
    } as unknown as DesktopBridge;
    at('/');
    let answer!: (token: unknown) => void;
    const invoke = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const { getItem, setItem, removeItem } = Storage.prototype;
    void startSessionTokenBridge(invoke, localStorage, { getItem, setItem, removeItem });
    await render(<Root />);
    await until('.titlebar .window-controls');
    expect(mounted.container.querySelector('.loading[role=status]')?.textContent).toBe('Загрузка…');
    expect(mounted.container.querySelector('.desktop-shell')).toBeNull();
    answer(null);
    await until('.desktop-shell');
  });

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
    expect(mounted.container.querySelector('.titlebar-floating.titlebar-controls-only')).not.toBeNull();
    expect(mounted.container.querySelector('.desktop-shell')).toBeNull();
  });

  it('a public root has no floating bar in a plain browser', async () => {
    at('/share/abc');
    await render(<Root />);
    await until('.public-header');
    expect(mounted.container.querySelector('.titlebar-floating')).toBeNull();
  });

  it('other paths show the loading line, then the main layout', async () => {
    at('/sharex');
    await render(<Root />);
    await until('.desktop-shell');
    expect(mounted.container.querySelector('.pp-header, .public-header')).toBeNull();
  });

  it('small screens get the notice instead of the main layout', async () => {
    setSmall(true);
    at('/');
    await render(<Root />);
    expect(mounted.container.querySelector('.desktop-notice')).not.toBeNull();
    expect(mounted.container.querySelector('.desktop-shell')).toBeNull();
  });
});
