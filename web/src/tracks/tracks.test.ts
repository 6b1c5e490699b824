import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Track } from '../api/types';
import { appStore, initialState } from '../store';
import { formatSize } from './format';
import { hasLeftArea, placeMenu } from './placement';
import { runAction } from './runAction';
import { rowMenuItems, showsHeart } from './TrackTable';
import { downloadsSummary, jobStatusLine, visibleJobs } from './views';

afterEach(() => {
  appStore.setState(initialState(), true);
  vi.unstubAllGlobals();
});

describe('formatSize', () => {
  it.each<[number | undefined, string]>([
    [1_610_612_736, '1.5 ГБ'],
    [1_073_741_824, '1024.0 МБ'],
    [1_073_741_825, '1.0 ГБ'],
    [3 * 1024 * 1024, '3.0 МБ'],
    [0, '0.0 МБ'],
    [undefined, '0.0 МБ'],
    [Number.NaN, '0.0 МБ'],
    [-5, '0.0 МБ'],
  ])('%s bytes → %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('menu placement', () => {
  const view = { width: 1440, height: 900 };
  const menu = { width: 200, height: 240 };
  const at = (top: number, right: number) => ({ top, bottom: top + 34, left: right - 34, right });
  it.each([
    ['below the button when it fits', at(100, 1000), { left: 800, top: 140 }],
    ['above it near the bottom', at(700, 1000), { left: 800, top: 454 }],
    ['exactly fitting stays below', at(618, 1000), { left: 800, top: 658 }],
    ['one pixel short flips up', at(619, 1000), { left: 800, top: 373 }],
    ['8 px inside the right edge', at(100, 1500), { left: 1232, top: 140 }],
    ['8 px inside the left edge', at(100, 100), { left: 8, top: 140 }],
  ])('%s', (_name, button, expected) => {
    expect(placeMenu(button, menu, view)).toEqual(expected);
  });

  it('never above the window top when it fits neither way', () => {
    expect(placeMenu(at(100, 1000), { width: 200, height: 880 }, view).top).toBe(8);
  });

  it.each([
    [{ top: 10, bottom: 40 }, true],
    [{ top: 30, bottom: 60 }, false],
    [{ top: 470, bottom: 500 }, false],
    [{ top: 500, bottom: 530 }, true],
  ])('a button at %j has left the area 40..500: %s', (button, left) => {
    expect(hasLeftArea(button, { top: 40, bottom: 500 })).toBe(left);
  });
});

describe('runAction', () => {
  it.each<[string, () => unknown, string]>([
    [
      'a thrown error',
      () => {
        throw new Error('Сломалось');
      },
      'Сломалось',
    ],
    ['a later rejection', () => Promise.reject(new Error('Позже')), 'Позже'],
    ['a failure without a message', () => Promise.reject(new Error('')), 'Не удалось выполнить действие'],
    [
      'a thrown value that is no error',
      () => {
        throw { code: 1 };
      },
      'Не удалось выполнить действие',
    ],
  ])('shows %s as the notice', async (_name, action, text) => {
    await runAction(action);
    expect(appStore.getState().notice).toBe(text);
  });

  it('leaves the notice alone on success', async () => {
    await runAction(async () => 1);
    expect(appStore.getState().notice).toBeNull();
  });
});

const track = (extra: Partial<Track> = {}): Track => ({
  id: 't1',
  artist: 'A',
  title: 'T',
  sourceProvider: 'deezer',
  ...extra,
});

describe('track rows', () => {
  it.each<[string, Track, 'server' | 'downloads', boolean]>([
    ['a service track', track(), 'server', true],
    ['a like-blocked row', track({ likeBlocked: true }), 'server', false],
    [
      'a public-profile playlist entry',
      track({ publicProfileEntry: { account: 'a', id: '1', source: 's', playlistId: 'p' } }),
      'server',
      false,
    ],
    [
      'a public-profile track outside playlists',
      track({ publicProfileEntry: { account: 'a', id: '1', source: 's' } }),
      'server',
      true,
    ],
    ['a TXT track', track({ resolvedTrackId: null } as Partial<Track>), 'server', false],
    ['the downloads source', track(), 'downloads', false],
    ['a stored track elsewhere', track({ streamUrl: 'zvk-media://audio/j1' }), 'server', false],
  ])('%s shows a heart: %s', (_name, t, source, shown) => {
    expect(showsHeart(t, source)).toBe(shown);
  });

  const labels = (items: { label: string }[]) => items.map((i) => i.label);

  it('offers download only inside the shell, for tracks it allows and that are not stored yet', () => {
    const base = ['Поделиться', 'Играть следующим', 'Добавить в очередь', 'Добавить в плейлист'];
    expect(labels(rowMenuItems(track(), 0, { source: 'server', downloaded: false }))).toEqual(base);
    vi.stubGlobal('window', { desktop: {}, dispatchEvent: () => true });
    expect(labels(rowMenuItems(track(), 0, { source: 'server', downloaded: false }))).toEqual([
      ...base,
      'Скачать трек',
    ]);
    expect(labels(rowMenuItems(track(), 0, { source: 'server', downloaded: true }))).toEqual(base);
    expect(
      labels(rowMenuItems(track({ sourceProvider: 'spotify' }), 0, { source: 'server', downloaded: false })),
    ).toEqual(base);
    const remove = vi.fn();
    const items = rowMenuItems(track(), 3, { source: 'server', downloaded: true, onRemove: remove });
    expect(labels(items)).toEqual([...base, 'Удалить из списка']);
    expect(items.at(-1)?.danger).toBe(true);
    items.at(-1)!.onSelect();
    expect(remove).toHaveBeenCalledWith(expect.objectContaining({ id: 't1' }), 3);
  });
});

describe('downloads view rules', () => {
  it('lists every job but saved and cancelled ones, skipping malformed entries', () => {
    const jobs = [
      { id: 'a', status: 'failed' },
      { id: 'b', status: 'saved' },
      { id: 'c', status: 'cancelled' },
      { id: 'd', status: 'queued' },
      { id: 'e', status: 'downloading' },
      null,
      'x',
      { status: 'queued' },
    ];
    expect(visibleJobs(jobs).map((j) => j.id)).toEqual(['a', 'd', 'e']);
  });

  it.each([
    [{ id: 'a', status: 'failed', error: 'Нет места' }, 'Нет места'],
    [{ id: 'a', status: 'queued', progress: 30 }, 'Ожидает загрузки'],
    [{ id: 'a', status: 'downloading', progress: 42.5, bytes: 1_572_864 }, '43% / 1.5 МБ'],
    [{ id: 'a', status: 'downloading' }, '0% / 0.0 МБ'],
  ])('status line of %j is %s', (job, text) => {
    expect(jobStatusLine(job)).toBe(text);
  });

  it('sums the stored bytes', () => {
    expect(downloadsSummary([track({ bytes: 1024 * 1024 }), track({ bytes: 512 * 1024 }), track()])).toBe(
      '3 треков / 1.5 МБ',
    );
  });
});
