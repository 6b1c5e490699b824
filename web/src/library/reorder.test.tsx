// @vitest-environment jsdom
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/client';
import type { Track } from '../api/types';
import { appStore, initialState, setAppState } from '../store';
import { mountEachTest } from '../testing/dom';

const api = vi.hoisted(() => ({
  reorderLikedTracks: vi.fn(),
  reorderLibraryTxtTracks: vi.fn(),
}));
const session = vi.hoisted(() => ({ reloadLibrary: vi.fn() }));
vi.mock('../api/endpoints', () => api);
vi.mock('../session', async (original) => ({ ...(await original<typeof import('../session')>()), ...session }));

const { LibraryView } = await import('./views');

const mounted = mountEachTest();
beforeEach(() => vi.clearAllMocks());
const track = (id: string): Track => ({ id, artist: 'A', title: `T${id}` });
const titles = () =>
  Array.from(mounted.container.querySelectorAll('.track-title')).map((title) => title.textContent!.slice(1));

function dragEvent(type: string): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  const data = new Map<string, string>();
  Object.defineProperty(event, 'dataTransfer', {
    value: {
      effectAllowed: '',
      setData: (k: string, v: string) => data.set(k, v),
      getData: (k: string) => data.get(k) ?? '',
    },
  });
  return event;
}

async function drag(from: number, to: number) {
  const rows = () => Array.from(mounted.container.querySelectorAll('.track-title'), (t) => t.closest('.track-row')!);
  await act(async () => void rows()[from].dispatchEvent(dragEvent('dragstart')));
  await act(async () => void rows()[to].dispatchEvent(dragEvent('drop')));
}

// The service answers each reorder when told to, keeps the order it was sent, and the
// library reload brings that order back.
function slowService(fail: Set<number> = new Set()) {
  let order = ['1', '2', '3', '4'];
  const sent: string[][] = [];
  const answers: Array<() => void> = [];
  api.reorderLikedTracks.mockImplementation(
    (items: Array<{ trackId: string; position: number }>) =>
      new Promise<void>((resolve, reject) => {
        const index = sent.length;
        const ids = items.map((i) => i.trackId);
        sent.push(ids);
        answers.push(() => {
          if (fail.has(index)) return reject(new ApiError(409, 'CONFLICT', 'x'));
          order = ids;
          resolve();
        });
      }),
  );
  session.reloadLibrary.mockImplementation(async () => setAppState({ liked: order.map(track) }));
  return {
    sent,
    order: () => order,
    answer: () => act(async () => answers.shift()!()),
  };
}

async function showLiked() {
  appStore.setState({ ...initialState(), liked: ['1', '2', '3', '4'].map(track) }, true);
  await mounted.render(
    <LibraryView
      onOpenPlaylist={() => undefined}
      onCreatePlaylist={() => undefined}
      filter=""
      onFilter={() => undefined}
    />,
  );
  const select = mounted.container.querySelector<HTMLSelectElement>('select[aria-label="Источник треков"]')!;
  await act(async () => {
    select.value = 'liked';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

describe('reordering the liked tracks on a slow service', () => {
  it('two quick drags both show at once, go out in order from the rows as they are, and both are kept', async () => {
    const service = slowService();
    await showLiked();
    await drag(0, 3);
    expect(titles()).toEqual(['2', '3', '4', '1']);
    await drag(0, 1);
    expect(titles()).toEqual(['3', '2', '4', '1']);
    await service.answer();
    await service.answer();
    expect(service.sent).toEqual([
      ['2', '3', '4', '1'],
      ['3', '2', '4', '1'],
    ]);
    expect(session.reloadLibrary).toHaveBeenCalled();
    expect(service.order()).toEqual(['3', '2', '4', '1']);
    expect(titles()).toEqual(['3', '2', '4', '1']);
  });

  it('a refused move is taken back alone and the list is loaded again', async () => {
    const service = slowService(new Set([0]));
    await showLiked();
    await drag(0, 3);
    await drag(1, 0);
    expect(titles()).toEqual(['3', '2', '4', '1']);
    await service.answer();
    expect(titles()).toEqual(['1', '3', '2', '4']);
    await service.answer();
    expect(service.sent[1]).toEqual(['1', '3', '2', '4']);
    expect(session.reloadLibrary).toHaveBeenCalledTimes(1);
    expect(titles()).toEqual(['1', '3', '2', '4']);
    expect(appStore.getState().notice).toBe(new ApiError(409, 'CONFLICT', 'x').message);
  });
});
