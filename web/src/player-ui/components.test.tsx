// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Playlist, Track } from '../api/types';
import { appStore, initialState, setAppState } from '../store';

const api = vi.hoisted(() => ({
  addTracksToPlaylist: vi.fn(async () => ({})),
  uploadImage: vi.fn(async () => 'https://img.test/p.png'),
  updatePlaylist: vi.fn(async (id: string) => ({ id })),
  createPlaylist: vi.fn(async () => ({ id: 'new' })),
}));
const player = vi.hoisted(() => ({
  toggle: vi.fn(),
  next: vi.fn(),
  previous: vi.fn(),
  seek: vi.fn(),
  shuffle: vi.fn(),
  playKey: vi.fn(),
  playTracks: vi.fn(),
  enqueue: vi.fn(),
  clearQueue: vi.fn(),
  moveQueue: vi.fn(),
  removeQueue: vi.fn(),
  sleep: vi.fn(),
  frequencies: [31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000],
  presets: { Ровный: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
  CUSTOM_PRESET: 'Свой',
}));
const session = vi.hoisted(() => ({
  reloadLibrary: vi.fn(async () => undefined),
  resolvePlayableTrack: vi.fn(async (t: unknown) => t),
}));
vi.mock('../api/endpoints', () => api);
vi.mock('../player', () => player);
vi.mock('../session', async (original) => ({ ...(await original<typeof import('../session')>()), ...session }));

const { PlayerBar, AddToPlaylistDialog, PlaylistEditor, PlayerToast, SavedQueuesDialog } = await import('./index');
const { TrackTable, ActionMenu, CollapsibleText, InlineSearchField, Cover } = await import('../tracks');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
const render = (node: React.ReactNode) => act(() => root.render(node));
const byLabel = (label: string) => document.querySelector<HTMLElement>(`[aria-label="${label}"]`);
const byText = (text: string) =>
  Array.from(document.querySelectorAll<HTMLElement>('button')).find((b) => b.textContent?.trim() === text) ?? null;
const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });

const track = (id: string, extra: Partial<Track> = {}): Track => ({
  id,
  artist: 'Артист',
  title: `Трек ${id}`,
  sourceProvider: 'deezer',
  durationMs: 61_000,
  ...extra,
});

beforeEach(() => {
  vi.clearAllMocks();
  appStore.setState(initialState(), true);
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

describe('PlayerBar', () => {
  it('disables play for an empty queue, and with entries but nothing active asks the player to start', async () => {
    await render(<PlayerBar />);
    expect((byLabel('Воспроизвести') as HTMLButtonElement).disabled).toBe(true);
    expect((byLabel('Предыдущий трек') as HTMLButtonElement).disabled).toBe(true);
    expect(container.querySelector('.player-title')?.textContent).toBe('Выберите трек');
    await act(() => setAppState({ queue: [{ key: 'k1', track: track('1'), source: 'server' }] }));
    const play = byLabel('Воспроизвести') as HTMLButtonElement;
    expect(play.disabled).toBe(false);
    await act(() => play.click());
    expect(player.toggle).toHaveBeenCalledTimes(1);
  });

  it('shows the heart only for a likeable active track, and the tool order of each variant', async () => {
    setAppState({ queue: [{ key: 'k1', track: track('1'), source: 'downloads' }], activeKey: 'k1' });
    await render(<PlayerBar />);
    expect(byLabel('Любимый трек')).toBeNull();
    await act(() => setAppState({ queue: [{ key: 'k1', track: track('1'), source: 'server' }], liked: [track('1')] }));
    expect(byLabel('Любимый трек')?.className).toBe('icon-button active');
    const tools = () =>
      Array.from(container.querySelectorAll('.player-tools > button, .player-tools > .volume > button')).map((b) =>
        b.getAttribute('aria-label'),
      );
    expect(tools()).toEqual(['Настройки плеера', 'Текст песни', 'Очередь воспроизведения', 'Выключить звук']);
    await render(<PlayerBar variant="public" />);
    expect(tools()).toEqual(['Текст песни', 'Настройки плеера', 'Очередь воспроизведения', 'Выключить звук']);
  });
});

describe('PlayerToast', () => {
  it('an error outranks a notice and offers a retry of the active entry; closing clears both', async () => {
    setAppState({ notice: 'Добавлено в очередь' });
    await render(<PlayerToast />);
    expect(document.querySelector('[role=status]')?.textContent).toBe('Добавлено в очередь');
    expect(byText('Повторить')).toBeNull();
    await act(() =>
      setAppState({ error: 'Не удалось воспроизвести трек', queue: [{ key: 'k', track: track('1') }], activeKey: 'k' }),
    );
    expect(document.querySelector('[role=alert]')?.textContent).toContain('Не удалось воспроизвести трек');
    expect(document.querySelector('[role=status]')).toBeNull();
    await act(() => byText('Повторить')!.click());
    expect(player.playKey).toHaveBeenCalledWith('k');
    await act(() => byLabel('Закрыть сообщение')!.click());
    expect(appStore.getState()).toMatchObject({ error: null, notice: null });
    expect(document.querySelector('.toast')).toBeNull();
  });
});

describe('TrackTable', () => {
  it('a like status still unknown disables the heart with its own label', async () => {
    const statuses = new Map<string, boolean | null>([
      ['1', null],
      ['2', true],
      ['3', false],
    ]);
    await render(
      <TrackTable tracks={[track('1'), track('2'), track('3')]} likeStatus={(t) => statuses.get(t.id) ?? null} />,
    );
    const hearts = Array.from(container.querySelectorAll<HTMLButtonElement>('.track-like button'));
    expect(hearts.map((h) => [h.getAttribute('aria-label'), h.disabled])).toEqual([
      ['Статус трека ещё не определён', true],
      ['Убрать из любимого', false],
      ['Добавить в любимое', false],
    ]);
    expect(Array.from(container.querySelectorAll('[role=cell].track-time')).map((c) => c.textContent)).toEqual([
      '1:01',
      '1:01',
      '1:01',
    ]);
  });

  it('plays from the separate playback list by id, and toggles the playing row when asked', async () => {
    const rows = [track('2'), track('3')];
    const all = [track('1'), track('2'), track('3')];
    await render(<TrackTable tracks={rows} playbackTracks={all} toggleActive />);
    await act(() => byLabel('Воспроизвести Трек 3')!.click());
    expect(player.playTracks).toHaveBeenCalledWith(all, 2, 'server');
    await act(() =>
      setAppState({ queue: [{ key: 'k', track: track('3'), source: 'server' }], activeKey: 'k', playing: true }),
    );
    expect(container.querySelectorAll('.track-row.selected .playing-bars')).toHaveLength(1);
    await act(() => byLabel('Воспроизвести Трек 3')!.click());
    expect(player.toggle).toHaveBeenCalledTimes(1);
    expect(player.playTracks).toHaveBeenCalledTimes(1);
  });

  it('shows the empty text for an empty list', async () => {
    await render(<TrackTable tracks={[]} emptyText="Нет скачанных треков" />);
    expect(container.querySelector('.empty-state h3')?.textContent).toBe('Нет скачанных треков');
  });
});

describe('ActionMenu', () => {
  it('moves through enabled items with wrap-around, and Escape closes and returns focus to the button', async () => {
    const picked = vi.fn();
    await render(
      <ActionMenu
        label="Действия: X"
        items={[
          { label: 'Первый', onSelect: picked },
          { label: 'Выключен', onSelect: picked, disabled: true },
          { label: 'Последний', onSelect: picked },
        ]}
      />,
    );
    const button = byLabel('Действия: X') as HTMLButtonElement;
    await act(() => button.click());
    expect(button.getAttribute('aria-expanded')).toBe('true');
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe('Первый');
    const press = (key: string) =>
      act(() => document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    await press('ArrowDown');
    expect(focused()).toBe('Последний');
    await press('ArrowDown');
    expect(focused()).toBe('Первый');
    await press('ArrowUp');
    expect(focused()).toBe('Последний');
    await press('Escape');
    expect(document.querySelector('[role=menu]')).toBeNull();
    expect(document.activeElement).toBe(button);
    await act(() => button.click());
    await act(() => (document.querySelector('[role=menuitem]') as HTMLButtonElement).click());
    expect(picked).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[role=menu]')).toBeNull();
  });
  it('stays open while it acts on the same thing, and closes when it is handed another', async () => {
    const menu = (owner: string, label: string) => (
      <ActionMenu label={label} owner={owner} items={[{ label: 'Первый', onSelect: vi.fn() }]} />
    );
    await render(menu('1:a', 'Действия: A'));
    await act(() => byLabel('Действия: A')!.click());
    await render(menu('1:a', 'Действия: A'));
    expect(document.querySelector('[role=menu]')?.getAttribute('aria-label')).toBe('Действия: A');
    await render(menu('1:b', 'Действия: B'));
    expect(document.querySelector('[role=menu]')).toBeNull();
    expect(byLabel('Действия: B')!.getAttribute('aria-expanded')).toBe('false');
  });
});

describe('AddToPlaylistDialog', () => {
  const playlists = [
    { id: 'm1', name: 'Мой', sourceProvider: 'manual' },
    { id: 'i1', name: 'Импорт', sourceProvider: 'deezer' },
  ] as Playlist[];

  it('a failed library reload after a successful add still closes with the success notice', async () => {
    setAppState({ playlists });
    session.reloadLibrary.mockRejectedValueOnce(new Error('offline'));
    const onClose = vi.fn();
    await render(<AddToPlaylistDialog track={track('7')} onClose={onClose} />);
    expect(Array.from(document.querySelectorAll('.playlist-choice')).map((b) => b.textContent)).toEqual(['Мой']);
    await act(() => byText('Мой')!.click());
    await flush();
    expect(api.addTracksToPlaylist).toHaveBeenCalledWith(
      'm1',
      ['7'],
      [{ trackId: '7', artist: 'Артист', title: 'Трек 7' }],
    );
    expect(onClose).toHaveBeenCalled();
    expect(appStore.getState().notice).toBe('Трек добавлен в плейлист');
  });

  it('a service failure keeps the dialog open with the message', async () => {
    setAppState({ playlists });
    api.addTracksToPlaylist.mockRejectedValueOnce(new Error('Плейлист не найден'));
    const onClose = vi.fn();
    await render(<AddToPlaylistDialog track={track('7')} onClose={onClose} />);
    await act(() => byText('Мой')!.click());
    await flush();
    expect(onClose).not.toHaveBeenCalled();
    expect(appStore.getState().notice).toBe('Плейлист не найден');
    expect((byText('Мой') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('PlaylistEditor', () => {
  const existing = {
    id: 'p1',
    name: 'Старое',
    description: 'Описание',
    artworkUrl: 'https://img.test/old.png',
    sourceProvider: 'manual',
  } as Playlist;

  it('refuses a blank name, and removing the photo saves a null artwork address', async () => {
    const onSaved = vi.fn();
    const onClose = vi.fn();
    await render(<PlaylistEditor playlist={existing} onClose={onClose} onSaved={onSaved} />);
    const name = document.querySelector<HTMLInputElement>('input[placeholder="Название плейлиста"]')!;
    // Enter in the name field submits, as in a form.
    const submit = () =>
      act(() => name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
    await act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(name, '   ');
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await submit();
    expect(document.querySelector('[role=alert]')?.textContent).toBe('Введите название');
    expect(api.updatePlaylist).not.toHaveBeenCalled();
    await act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(name, ' Новое ');
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(() => byText('Удалить фото')!.click());
    expect(byText('Загрузить фото')).not.toBeNull();
    await submit();
    await flush();
    expect(api.updatePlaylist).toHaveBeenCalledWith('p1', { name: 'Новое', description: 'Описание', artworkUrl: null });
    expect(api.uploadImage).not.toHaveBeenCalled();
    expect(onSaved).toHaveBeenCalledWith('p1');
    expect(onClose).toHaveBeenCalled();
  });

  it('a failed library reload after saving shows the offline notice and still hands back the id', async () => {
    session.reloadLibrary.mockRejectedValueOnce(new Error('offline'));
    const onSaved = vi.fn();
    await render(<PlaylistEditor playlist={existing} onClose={() => undefined} onSaved={onSaved} />);
    await act(() => document.querySelector<HTMLButtonElement>('.playlist-editor button[type=submit]')!.click());
    await flush();
    expect(api.updatePlaylist).toHaveBeenCalledWith('p1', {
      name: 'Старое',
      description: 'Описание',
      artworkUrl: 'https://img.test/old.png',
    });
    expect(appStore.getState().notice).toBe('Плейлист сохранён. Библиотека обновится при восстановлении соединения.');
    expect(onSaved).toHaveBeenCalledWith('p1');
  });
});

describe('SavedQueuesDialog', () => {
  it('adding a saved track to a playlist closes the dialog before the chooser opens', async () => {
    const order: string[] = [];
    const saved = { id: 'q1', name: 'Вечер', tracks: [track('7')], createdAt: '2026-01-01T00:00:00Z' };
    await act(() => setAppState({ savedQueues: [saved] }));
    await render(<SavedQueuesDialog onClose={() => order.push('closed')} onAdd={(t) => order.push(`add ${t.id}`)} />);
    await act(() => container.querySelector<HTMLButtonElement>('.saved-queue-list button')!.click());
    await act(() => byLabel('Действия: Трек 7')!.click());
    await act(() => byText('Добавить в плейлист')!.click());
    expect(order).toEqual(['closed', 'add 7']);
  });
});

describe('small list pieces', () => {
  it('collapsible text: nothing when blank, a toggle only when the clamped text overflows', async () => {
    await render(<CollapsibleText text="   " />);
    expect(container.innerHTML).toBe('');
    const height = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(60);
    const visible = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(59);
    await render(<CollapsibleText text="Короткое описание" />);
    expect(byText('Показать полностью')).toBeNull();
    visible.mockReturnValue(40);
    await render(<CollapsibleText text="Длинное описание" lines={2} />);
    await act(() => byText('Показать полностью')!.click());
    expect(byText('Свернуть')).not.toBeNull();
    expect(container.querySelector('p')?.className).toBe('expanded');
    height.mockRestore();
    visible.mockRestore();
  });

  it('the list filter clears itself and keeps the focus', async () => {
    const changes: string[] = [];
    await render(<InlineSearchField value="abc" onChange={(v) => changes.push(v)} label="Поиск по трекам" />);
    const input = container.querySelector('input')!;
    expect(input.placeholder).toBe('Найти в списке');
    await act(() => byLabel('Очистить поиск по трекам')!.click());
    expect(changes).toEqual(['']);
    expect(document.activeElement).toBe(input);
  });

  it('a cover falls back to the icon when its image fails, and a new address tries again', async () => {
    await render(<Cover item={{ artworkUrl: 'https://img.test/a.png' }} />);
    await act(() => container.querySelector('img')!.dispatchEvent(new Event('error')));
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('svg')).not.toBeNull();
    await render(<Cover item={{ artworkUrl: 'https://img.test/b.png' }} />);
    expect(container.querySelector('img')?.getAttribute('src')).toBe('https://img.test/b.png');
  });
});

describe('the queue panel', () => {
  it('of 10,000 entries draws the rows in view, stands in for the rest, and reaches the last one', async () => {
    const { RightPanel } = await import('./index');
    const queue = Array.from({ length: 10_000 }, (_, i) => ({
      key: `k${i}`,
      track: track(String(i)),
      source: 'server',
    }));
    // jsdom lays nothing out: a scroll area 600 pixels high over rows of 50.
    const style = document.head.appendChild(document.createElement('style'));
    style.textContent = '.queue-list { overflow-y: auto; }';
    let scrolled = 0;
    const box = (top: number, height: number) => ({
      top,
      bottom: top + height,
      height,
      left: 0,
      right: 300,
      width: 300,
    });
    const rect = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      if (this.classList.contains('queue-list')) return box(0, 600) as DOMRect;
      if (this.classList.contains('queue-rows')) return box(-scrolled, 10_000 * 50) as DOMRect;
      if (this.classList.contains('queue-row')) return box(0, 50) as DOMRect;
      return box(0, 0) as DOMRect;
    });
    const height = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
    const top = vi.spyOn(HTMLElement.prototype, 'scrollTop', 'get').mockImplementation(() => scrolled);
    try {
      await act(() => setAppState({ queue, activeKey: 'k9999', panel: 'queue' }));
      await render(<RightPanel width={300} onWidthChange={() => undefined} />);
      const list = container.querySelector<HTMLElement>('.queue-rows')!;
      const titles = () => [...list.querySelectorAll('.queue-row .track-title')].map((t) => t.textContent);
      expect(titles().length).toBeGreaterThan(10);
      expect(titles().length).toBeLessThan(40);
      expect(titles()[0]).toBe('Трек 0');
      // The rows not drawn keep their height, so the area scrolls as far as the whole queue.
      const drawn = titles().length;
      expect(parseFloat(list.style.paddingTop || '0')).toBe(0);
      expect(parseFloat(list.style.paddingBottom)).toBe((10_000 - drawn) * 50);
      expect(byLabel('К текущему треку (ниже)')).not.toBeNull();

      scrolled = 10_000 * 50 - 600;
      await act(() => container.querySelector('.queue-list')!.dispatchEvent(new Event('scroll')));
      expect(titles().at(-1)).toBe('Трек 9999');
      expect(titles().length).toBeLessThan(40);
      const last = [...list.querySelectorAll<HTMLElement>('.queue-row')].at(-1)!;
      expect(last.getAttribute('aria-current')).toBe('true');
      expect(last.getAttribute('aria-posinset')).toBe('10000');
      // The full title shows where the row cuts it.
      expect(last.querySelector('.track-title')!.getAttribute('title')).toBe('Трек 9999');
      expect(last.querySelector<HTMLButtonElement>('[aria-label="Опустить в очереди"]')!.disabled).toBe(true);
      await act(() => last.querySelector<HTMLButtonElement>('[aria-label="Поднять в очереди"]')!.click());
      expect(player.moveQueue).toHaveBeenCalledWith(9999, 9998);
      // The active row is in view now: no jump offered.
      expect(container.querySelector('.queue-jump')).toBeNull();
    } finally {
      rect.mockRestore();
      height.mockRestore();
      top.mockRestore();
      style.remove();
    }
  });
});
