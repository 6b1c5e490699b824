// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, setApiAuthToken } from '../api/client';
import type { Session, Track } from '../api/types';
import { appStore, initialState, setAppState } from '../store';

const api = vi.hoisted(() => ({
  listLikedTracks: vi.fn(),
  listLibraryTxtTracks: vi.fn(),
  listPlaylists: vi.fn(),
  likeTrack: vi.fn(),
  unlikeTrack: vi.fn(),
}));
vi.mock('../api/endpoints', () => api);

const { reloadLibrary, toggleLike } = await import('.');
const { placeLiked } = await import('./likeChain');

const ID = '11111111-1111-4111-8111-111111111111';
const OTHER = '22222222-2222-4222-9222-222222222222';
const track = (id: string): Track => ({ id, artist: 'A', title: id, streamUrl: 'https://s/x' });
const signedIn: Session = {
  token: 'tok-1',
  user: { id: 'u1', username: 'demo', displayName: 'Demo', profileCompleted: true },
};
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

// A service that answers when told to, in the order requests reached it, and that refuses
// an unlike of a track it does not hold, as the real one does. A list read takes the
// service's state when it reaches it; its answer reaches the page when told to.
function service(liked: boolean) {
  let held = liked;
  let inFlight = 0;
  let mostInFlight = 0;
  const requests: Array<(fail?: unknown) => void> = [];
  const reads: Array<() => void> = [];
  const send = (kind: 'like' | 'unlike') =>
    new Promise<void>((resolve, reject) => {
      inFlight += 1;
      mostInFlight = Math.max(mostInFlight, inFlight);
      requests.push((fail) => {
        inFlight -= 1;
        if (fail) return reject(fail);
        if (kind === 'unlike' && !held)
          return reject(new ApiError(404, 'NOT_FOUND', 'Track was not found in liked tracks'));
        held = kind === 'like';
        resolve();
      });
    });
  api.likeTrack.mockImplementation(() => send('like'));
  api.unlikeTrack.mockImplementation(() => send('unlike'));
  api.listLikedTracks.mockImplementation(
    () =>
      new Promise<Track[]>((resolve) => {
        const answer = held ? [track(OTHER), track(ID)] : [track(OTHER)];
        reads.push(() => resolve(answer));
      }),
  );
  return {
    held: () => held,
    mostInFlight: () => mostInFlight,
    requests,
    reads,
    async answer(fail?: unknown) {
      requests.shift()?.(fail);
      await tick();
    },
    async deliver() {
      reads.shift()?.();
      await tick();
    },
    async drain() {
      while (requests.length || reads.length) {
        if (requests.length) await this.answer();
        else await this.deliver();
      }
    },
  };
}

const shown = () => appStore.getState().liked.some((t) => t.id === ID);

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  setApiAuthToken('tok-1');
  appStore.setState(initialState(), true);
  api.listLibraryTxtTracks.mockResolvedValue([]);
  api.listPlaylists.mockResolvedValue([]);
});

function startWith(liked: boolean, serviceLiked = liked) {
  setAppState({ session: signedIn, liked: liked ? [track(OTHER), track(ID)] : [track(OTHER)] });
  const errors: unknown[] = [];
  const s = service(serviceLiked);
  const click = async () => {
    toggleLike(track(ID)).catch((error: unknown) => errors.push(error));
    await tick();
  };
  return { s, errors, click };
}

describe('fast likes', () => {
  // c: a click on the heart; a: the service answers the oldest request;
  // r: a library reload reaches the service; l: the oldest list answer reaches the page.
  it.each([
    ['one click', false, 'ca'],
    ['two clicks before the answer', false, 'cca'],
    ['twenty fast clicks', false, 'cccccccccccccccccccc'],
    ['twenty fast clicks on a liked track', true, 'cccccccccccccccccccc'],
    ['three clicks, answers between', false, 'cacac'],
    ['a reload begun before the click, answered after it', false, 'rcl'],
    ['a reload begun during the request, answered after the next click', false, 'crcla'],
    ['a reload begun during the request, answered after the chain ended', false, 'crcaal'],
    ['a reload begun after the last answer', true, 'ccaraal'],
    ['clicks around reloads answered out of step', false, 'crcrcalarcll'],
  ])('%s: the heart follows each click and the service ends at the last one', async (_name, liked, events) => {
    const { s, errors, click } = startWith(liked);
    let intent = liked;
    for (const event of events) {
      if (event === 'c') {
        await click();
        intent = !intent;
      } else if (event === 'a') await s.answer();
      else if (event === 'r') void reloadLibrary().catch(() => undefined);
      else if (event === 'l') await s.deliver();
      await tick();
      expect(shown()).toBe(intent);
    }
    await s.drain();
    expect(s.held()).toBe(intent);
    expect(shown()).toBe(intent);
    expect(s.mostInFlight()).toBe(1);
    expect(errors).toEqual([]);
    void reloadLibrary();
    await s.drain();
    expect(shown()).toBe(intent);
  });

  it('twenty fast clicks send at most two requests and tell the outcome once', async () => {
    const { s, click } = startWith(false);
    for (let i = 0; i < 20; i += 1) await click();
    let sent = 0;
    while (s.requests.length) {
      sent += 1;
      await s.answer();
    }
    expect(sent).toBe(2);
    expect(s.held()).toBe(false);
    expect(appStore.getState().notice).toBe('Трек убран из любимого');
  });

  it('an unlike of a track the service no longer holds is the wanted state, not an error', async () => {
    const { s, errors, click } = startWith(true, false);
    await click();
    await s.drain();
    expect(errors).toEqual([]);
    expect(shown()).toBe(false);
    expect(appStore.getState().notice).toBe('Трек убран из любимого');
  });

  it('a refused request shows what the service holds and is told once', async () => {
    const { s, errors, click } = startWith(true);
    await click();
    await click();
    await click();
    expect(shown()).toBe(false);
    await s.answer(new ApiError(500, 'INTERNAL_ERROR', 'x'));
    expect(errors).toHaveLength(1);
    expect(shown()).toBe(true);
    expect(appStore.getState().liked.map((t) => t.id)).toEqual([OTHER, ID]);
    expect(s.requests).toHaveLength(0);
  });
});

describe('placeLiked', () => {
  it('keeps a row already right where it is', () => {
    const list = [track(OTHER), track(ID)];
    expect(placeLiked(list, track(ID), true)).toBe(list);
    expect(placeLiked(list, track(ID), false).map((t) => t.id)).toEqual([OTHER]);
    expect(placeLiked([track(OTHER)], track(ID), true).map((t) => t.id)).toEqual([ID, OTHER]);
  });
});
