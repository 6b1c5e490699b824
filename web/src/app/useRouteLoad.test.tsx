// @vitest-environment jsdom
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Playlist } from '../api/types';
import { appStore, initialState, setAppState } from '../store';
import { mountEachTest } from '../testing/dom';

const answers = new Map<string, { resolve: (p: Playlist) => void; reject: (e: unknown) => void }>();
const api = vi.hoisted(() => ({ getPlaylist: vi.fn() }));
vi.mock('../api/endpoints', () => api);

const { useRouteLoad } = await import('./useRouteLoad');

function Probe({ active }: { active: boolean }) {
  const route = useRouteLoad(active, 'u1');
  const text = route.loading ? 'loading' : (route.loadError ?? route.playlist?.name ?? 'empty');
  return <p id="shown">{text}</p>;
}

const playlist = (id: string) => ({ id, name: `list ${id}` }) as Playlist;
const shown = () => document.getElementById('shown')?.textContent;

describe('the route load of the main layout', () => {
  const mounted = mountEachTest();
  beforeEach(() => {
    appStore.setState(initialState(), true);
    answers.clear();
    api.getPlaylist.mockReset();
    api.getPlaylist.mockImplementation(
      (id: string) => new Promise((resolve, reject) => answers.set(id, { resolve, reject })),
    );
  });

  it('drops the late answer of a route left behind and shows the current one', async () => {
    setAppState({ view: 'playlist', routePlaylistId: 'a' });
    await mounted.render(<Probe active />);
    expect(shown()).toBe('loading');
    await act(async () => setAppState({ routePlaylistId: 'b' }));
    await act(async () => answers.get('b')!.resolve(playlist('b')));
    await act(async () => answers.get('a')!.resolve(playlist('a')));
    expect(shown()).toBe('list b');
  });

  it('loads nothing while the layout is not active, and the route once it is', async () => {
    setAppState({ view: 'playlist', routePlaylistId: 'a' });
    await mounted.render(<Probe active={false} />);
    expect(api.getPlaylist).not.toHaveBeenCalled();
    await mounted.render(<Probe active />);
    await act(async () => answers.get('a')!.resolve(playlist('a')));
    expect(shown()).toBe('list a');
  });

  it('shows why a playlist could not be loaded', async () => {
    setAppState({ view: 'playlist', routePlaylistId: 'a' });
    await mounted.render(<Probe active />);
    await act(async () => answers.get('a')!.reject(new Error('Плейлист не найден')));
    expect(shown()).toBe('Плейлист не найден');
  });
});
