// @vitest-environment jsdom
import { act, StrictMode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Track } from '../api/types';
import { appStore, initialState, setAppState } from '../store';
import { mountEachTest } from '../testing/dom';

const requests = vi.hoisted(() => ({ answer: vi.fn() }));
vi.mock('./publicRequest', async (original) => ({
  ...(await original<typeof import('./publicRequest')>()),
  publicRequest: (path: string, options: { method?: string; body?: unknown } = {}) =>
    Promise.resolve(requests.answer(path, options)),
}));
vi.mock('../player', () => ({ playTracks: vi.fn() }));

const { PublicProfileView } = await import('./PublicProfileView');

const OWN = '42';
const liked = (id: string) => ({ id, artist: 'Артист', title: `Трек ${id}` }) as Track;
const tabs = (root: HTMLElement) =>
  [...root.querySelectorAll('.pp-tabs button')].map((b) => b.textContent?.replace(/\s+/g, ' ').trim());

describe('the profile view in development mode', () => {
  const mounted = mountEachTest();
  beforeEach(() => {
    appStore.setState(initialState(), true);
    setAppState({
      session: { token: 't', user: { id: 'u1', accountNumber: 42 } } as never,
      liked: [liked('t1'), liked('t2')],
    });
    requests.answer.mockReset();
    requests.answer.mockImplementation((path: string, options: { body?: { ids: string[] } }) => {
      if (path === `/users/${OWN}`) return { name: 'Я', libraryPublic: true, playlistsPublic: false };
      if (path === `/users/${OWN}/counts`) return { library: { all: 2, liked: 2, txt: 0 }, playlists: 0 };
      if (path.startsWith(`/users/${OWN}/tracks`)) {
        return {
          items: [
            { id: 'e1', source: 'liked', artist: 'Артист', title: 'Трек t1' },
            { id: 'e2', source: 'liked', artist: 'Артист', title: 'Трек t2' },
          ],
        };
      }
      if (path === `/users/${OWN}/membership`) {
        return options.body!.ids.map((entryId) => ({ entryId, trackId: `t${entryId.slice(1)}`, liked: true }));
      }
      throw new Error(`unexpected ${path}`);
    });
  });

  it('lowers the counts once when one liked entry leaves the own profile', async () => {
    await mounted.render(
      <StrictMode>
        <PublicProfileView account={OWN} token="t" />
      </StrictMode>,
    );
    // The hearts fill once the membership answer is in.
    await mounted.until('.pp-music [aria-label="Убрать из любимого"]');
    expect(tabs(mounted.container)).toEqual(['Все треки 2', 'Понравившиеся 2', 'TXT 0']);
    await act(async () => setAppState({ liked: [liked('t2')] }));
    expect(mounted.container.querySelectorAll('.pp-music [role=row]:not(.track-head)')).toHaveLength(1);
    expect(tabs(mounted.container)).toEqual(['Все треки 1', 'Понравившиеся 1', 'TXT 0']);
  });
});
