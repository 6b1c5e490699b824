// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore, initialState, setAppState } from '../store';
import { mountEachTest } from '../testing/dom';
import { LayoutContent, type LayoutContentProps } from './LayoutContent';
import { VIEW_FAILED_TITLE } from './ViewBoundary';

const mounted = mountEachTest();
const user = { id: 'u1', username: 'demo', displayName: 'Демо', profileCompleted: true };

const props = {
  user,
  route: { playlist: null, collection: null, loading: false, loadError: null, openPlaylist: vi.fn() },
  dialogs: {
    onAdd: vi.fn(),
    createPlaylist: vi.fn(),
    setDialog: vi.fn(),
    setPickerOpen: vi.fn(),
    setDeleteOpen: vi.fn(),
  },
  filter: '',
  onFilter: vi.fn(),
  busy: false,
  setBusy: vi.fn(),
} as unknown as LayoutContentProps;

beforeEach(() => {
  appStore.setState(initialState(), true);
  setAppState({ session: { token: 't', user } });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('a view that fails to draw', () => {
  it('shows its own error in the content area; the other views still open', async () => {
    // A track no answer could bring any more, as if it had slipped into the store.
    setAppState({ view: 'library', liked: [{ id: 'x', artist: 'A', title: { ru: 'x' } as unknown as string }] });
    await mounted.render(<LayoutContent {...props} />);
    const alert = mounted.container.querySelector('[role=alert]');
    expect(alert?.querySelector('h3')?.textContent).toBe(VIEW_FAILED_TITLE);
    expect(mounted.container.textContent).not.toContain('Не удалось открыть интерфейс');

    await act(async () => setAppState({ view: 'downloads' }));
    expect(mounted.container.querySelector('h1')?.textContent).toBe('Скачанное');
  });

  it('"Повторить" draws the view again once it can be drawn', async () => {
    setAppState({ view: 'library', liked: [{ id: 'x', artist: 'A', title: { ru: 'x' } as unknown as string }] });
    await mounted.render(<LayoutContent {...props} />);
    setAppState({ liked: [{ id: 'y', artist: 'A', title: 'Трек' }] });
    const retry = [...mounted.container.querySelectorAll('button')].find((b) => b.textContent === 'Повторить')!;
    await act(async () => retry.click());
    expect(mounted.container.querySelector('[role=alert] h3')).toBeNull();
    expect(mounted.container.querySelector('h1')?.textContent).toBe('Моя музыка');
  });
});
