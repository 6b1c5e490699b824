// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, ApiNetworkError, getApiAuthToken, setApiAuthToken } from '../api/client';
import type { Session, Track } from '../api/types';
import { SESSION_KEY } from '../frame';
import { appStore, initialState, setAppState } from '../store';

const api = vi.hoisted(() => ({
  getCurrentUser: vi.fn(),
  listLikedTracks: vi.fn(),
  listLibraryTxtTracks: vi.fn(),
  listPlaylists: vi.fn(),
  likeTrack: vi.fn(),
  unlikeTrack: vi.fn(),
  logout: vi.fn(),
  resolveTrack: vi.fn(),
  getPlaybackTrack: vi.fn(),
  getPlaylist: vi.fn(),
  replacePlaylistTxtTracks: vi.fn(),
  deletePlaylist: vi.fn(),
  importDeezerCollection: vi.fn(),
  importSoundCloudCollection: vi.fn(),
  createTrackShare: vi.fn(),
}));
vi.mock('../api/endpoints', () => api);
vi.mock('../listening', () => ({ finishListening: vi.fn(async () => undefined) }));

const session = await import('.');
const files = await import('./files');
const share = await import('./ShareDialog');
const { drmTrackIds } = await import('./tracks');

const U1 = '11111111-1111-4111-8111-111111111111';
const U2 = '22222222-2222-4222-9222-222222222222';
const user = { id: 'u1', username: 'demo', displayName: 'Demo', profileCompleted: true };
const signedIn: Session = { token: 'tok-1', user };
const track = (id: string, fields: Partial<Track> = {}): Track => ({ id, artist: 'A', title: id, ...fields });

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  setApiAuthToken(null);
  appStore.setState(initialState(), true);
  delete window.desktop;
  drmTrackIds.clear();
  api.logout.mockResolvedValue(undefined);
  api.listLikedTracks.mockResolvedValue([]);
  api.listLibraryTxtTracks.mockResolvedValue([]);
  api.listPlaylists.mockResolvedValue([]);
});

describe('stored session', () => {
  it.each<[string, string | null, boolean]>([
    ['a whole record', JSON.stringify(signedIn), true],
    ['an empty token still counts', JSON.stringify({ token: '', user }), true],
    ['a token that is not text', JSON.stringify({ token: 5, user }), false],
    ['a user without id', JSON.stringify({ token: 't', user: { username: 'x' } }), false],
    ['an empty user id', JSON.stringify({ token: 't', user: { id: '' } }), false],
    ['no user', JSON.stringify({ token: 't' }), false],
    ['broken JSON', '{"token"', false],
    ['nothing', null, false],
  ])('%s', (_name, text, counts) => {
    if (text !== null) localStorage.setItem(SESSION_KEY, text);
    expect(session.readStoredSession() !== null).toBe(counts);
  });

  it('writes and removes the record', () => {
    session.writeStoredSession(signedIn);
    expect(session.readStoredSession()).toEqual(signedIn);
    session.writeStoredSession(null);
    expect(localStorage.getItem(SESSION_KEY)).toBeNull();
  });
});

describe('startApp', () => {
  const cache = {
    liked: [track(U1)],
    txt: [{ id: 't1', artist: 'X', title: 'Y', resolvedTrackId: null }],
    playlists: [],
  };

  it('keeps the cached library and says so when the service is unreachable', async () => {
    localStorage.setItem(SESSION_KEY, JSON.stringify(signedIn));
    localStorage.setItem('zvk.web.providers.library.u1', JSON.stringify(cache));
    api.getCurrentUser.mockRejectedValue(new TypeError('network'));
    await session.startApp();
    const state = appStore.getState();
    expect(state.ready).toBe(true);
    expect(state.session?.user.id).toBe('u1');
    expect(state.liked.map((t) => t.id)).toEqual([U1]);
    expect(state.txt).toHaveLength(1);
    expect(state.notice).toBe(session.OFFLINE_LIBRARY_NOTICE);
    expect(getApiAuthToken()).toBe('tok-1');
  });

  it('ends the sign-in on 401 and empties the library, keeping the cache in storage', async () => {
    localStorage.setItem(SESSION_KEY, JSON.stringify(signedIn));
    localStorage.setItem('zvk.web.providers.library.u1', JSON.stringify(cache));
    api.getCurrentUser.mockRejectedValue(new ApiError(401, 'UNAUTHORIZED', 'Invalid or expired session'));
    await session.startApp();
    const state = appStore.getState();
    expect(state.session).toBeNull();
    expect(state.liked).toEqual([]);
    expect(state.notice).toBe(session.SESSION_EXPIRED_NOTICE);
    expect(localStorage.getItem(SESSION_KEY)).toBeNull();
    expect(localStorage.getItem('zvk.web.providers.library.u1')).not.toBeNull();
    expect(getApiAuthToken()).toBeNull();
  });

  it('merges the fresh user, loads the library and writes the cache', async () => {
    localStorage.setItem(SESSION_KEY, JSON.stringify(signedIn));
    api.getCurrentUser.mockResolvedValue({ id: 'u1', displayName: 'Fresh' });
    api.listLikedTracks.mockResolvedValue([track(U2)]);
    api.listPlaylists.mockResolvedValue([{ id: 'p1', name: 'P', sourceProvider: 'manual' }]);
    await session.startApp();
    const state = appStore.getState();
    expect(state.session?.user).toMatchObject({ username: 'demo', displayName: 'Fresh' });
    expect(session.readStoredSession()?.user.displayName).toBe('Fresh');
    expect(state.playlistsReady).toBe(true);
    expect(session.readLibraryCache('u1').liked.map((t) => t.id)).toEqual([U2]);
  });

  describe('with a slow or a silent service', () => {
    beforeEach(() => {
      vi.useFakeTimers();
      localStorage.setItem(SESSION_KEY, JSON.stringify(signedIn));
      localStorage.setItem('zvk.web.providers.library.u1', JSON.stringify(cache));
    });
    afterEach(() => vi.useRealTimers());

    it('an account that answers in time has its library in the first view, however long the library takes', async () => {
      api.getCurrentUser.mockResolvedValue({ id: 'u1' });
      const liked = deferred<Track[]>();
      api.listLikedTracks.mockReturnValue(liked.promise);
      let ready = false;
      const started = session.startApp().then(() => (ready = true));
      await vi.advanceTimersByTimeAsync(2 * session.START_WAIT_MS);
      expect([ready, appStore.getState().ready]).toEqual([false, false]);
      liked.resolve([track(U2)]);
      await started;
      expect(appStore.getState().liked.map((t) => t.id)).toEqual([U2]);
      expect(appStore.getState().notice).toBeNull();
    });

    it.each<[string, (check: ReturnType<typeof deferred<unknown>>) => void, string | null, string[]]>([
      [
        'an account',
        (check) => check.resolve({ id: 'u1', displayName: 'Late' }),
        'Late',
        [session.OFFLINE_LIBRARY_NOTICE],
      ],
      [
        'a 401',
        (check) => check.reject(new ApiError(401, 'UNAUTHORIZED', 'Invalid or expired session')),
        null,
        [session.OFFLINE_LIBRARY_NOTICE, session.SESSION_EXPIRED_NOTICE],
      ],
      ['no answer at all', (check) => check.reject(new ApiNetworkError()), 'Demo', [session.OFFLINE_LIBRARY_NOTICE]],
    ])(
      'is ready with the cached library and the notice after a short wait, and applies %s when it comes',
      async (_n, answer, name, notices) => {
        const check = deferred<unknown>();
        api.getCurrentUser.mockReturnValue(check.promise);
        api.listLikedTracks.mockResolvedValue([track(U2)]);
        const shown: string[] = [];
        const unsubscribe = appStore.subscribe((s, prev) => {
          if (s.notice && s.notice !== prev.notice) shown.push(s.notice);
        });
        let ready = false;
        const started = session.startApp().then(() => (ready = true));
        await vi.advanceTimersByTimeAsync(session.START_WAIT_MS - 1);
        expect(ready).toBe(false);
        await vi.advanceTimersByTimeAsync(1);
        await started;
        expect(appStore.getState()).toMatchObject({ ready: true, notice: session.OFFLINE_LIBRARY_NOTICE });
        expect(appStore.getState().liked.map((t) => t.id)).toEqual([U1]);
        answer(check);
        await vi.advanceTimersByTimeAsync(0);
        unsubscribe();
        expect(appStore.getState().session?.user.displayName ?? null).toBe(name);
        expect(appStore.getState().liked.map((t) => t.id)).toEqual(name === 'Late' ? [U2] : name ? [U1] : []);
        expect(shown).toEqual(notices);
      },
    );
  });

  it('subscribes to downloads before listing them; an event during the list wins', async () => {
    const list = deferred<unknown[]>();
    const handlers: Array<(p: unknown) => void> = [];
    const order: string[] = [];
    window.desktop = {
      on: vi.fn((_name: string, handler: (p: unknown) => void) => {
        order.push('on');
        handlers.push(handler);
        return () => undefined;
      }),
      downloads: {
        list: vi.fn(() => {
          order.push('list');
          return list.promise;
        }),
        jobs: vi.fn(async () => []),
      },
    } as unknown as NonNullable<typeof window.desktop>;
    const started = session.startApp();
    handlers[0]({ tracks: [track('new')], jobs: [{ id: 'j' }] });
    list.resolve([track('old')]);
    await started;
    session.stopDownloadsSubscription();
    expect(order).toEqual(['on', 'list']);
    expect(appStore.getState().offline.map((t) => t.id)).toEqual(['new']);
    expect(appStore.getState().jobs).toEqual([{ id: 'j' }]);
  });

  it('a progress tick during the list replaces the jobs and keeps the listed tracks', async () => {
    const list = deferred<unknown[]>();
    const handlers: Array<(p: unknown) => void> = [];
    window.desktop = {
      on: vi.fn((_name: string, handler: (p: unknown) => void) => {
        handlers.push(handler);
        return () => undefined;
      }),
      downloads: { list: vi.fn(() => list.promise), jobs: vi.fn(async () => [{ id: 'old' }]) },
    } as unknown as NonNullable<typeof window.desktop>;
    const started = session.startApp();
    handlers[0]({ jobs: [{ id: 'j', progress: 40 }] });
    list.resolve([track('listed')]);
    await started;
    expect(appStore.getState().offline.map((t) => t.id)).toEqual(['listed']);
    expect(appStore.getState().jobs).toEqual([{ id: 'j', progress: 40 }]);
    // Later ticks keep the stored tracks; a whole payload replaces both.
    handlers[0]({ jobs: [{ id: 'j', progress: 80 }] });
    expect(appStore.getState().offline.map((t) => t.id)).toEqual(['listed']);
    expect(appStore.getState().jobs).toEqual([{ id: 'j', progress: 80 }]);
    handlers[0]({ tracks: [], jobs: [{ id: 'j', status: 'saved', progress: 100 }] });
    session.stopDownloadsSubscription();
    expect(appStore.getState().offline).toEqual([]);
    expect(appStore.getState().jobs).toEqual([{ id: 'j', status: 'saved', progress: 100 }]);
  });

  it('asks the service for the account while the shell still lists the downloads; ready once both are in', async () => {
    localStorage.setItem(SESSION_KEY, JSON.stringify(signedIn));
    api.getCurrentUser.mockResolvedValue({ id: 'u1' });
    api.listLikedTracks.mockResolvedValue([track(U2)]);
    const list = deferred<unknown[]>();
    window.desktop = {
      on: vi.fn(() => () => undefined),
      downloads: { list: vi.fn(() => list.promise), jobs: vi.fn(async () => []) },
    } as unknown as NonNullable<typeof window.desktop>;
    const started = session.startApp();
    await vi.waitFor(() => expect(appStore.getState().liked.map((t) => t.id)).toEqual([U2]));
    expect(appStore.getState().ready).toBe(false);
    list.resolve([track('kept')]);
    await started;
    session.stopDownloadsSubscription();
    expect(appStore.getState().ready).toBe(true);
    expect(appStore.getState().offline.map((t) => t.id)).toEqual(['kept']);
  });
});

describe('answers for an earlier session are dropped', () => {
  it('a library answer after sign-out does not land', async () => {
    setAppState({ session: signedIn });
    const liked = deferred<Track[]>();
    api.listLikedTracks.mockReturnValue(liked.promise);
    const reload = session.reloadLibrary();
    await session.signOut();
    liked.resolve([track(U1)]);
    await reload;
    expect(appStore.getState().liked).toEqual([]);
    expect(session.readLibraryCache('u1').liked).toEqual([]);
  });

  it('a playlist answer of an older generation is dropped', async () => {
    setAppState({ session: signedIn });
    const first = deferred<unknown[]>();
    api.listPlaylists.mockReturnValueOnce(first.promise).mockResolvedValueOnce([{ id: 'new' }]);
    const a = session.reloadPlaylists(signedIn);
    await session.reloadPlaylists(signedIn);
    first.resolve([{ id: 'old' }]);
    await a;
    expect(appStore.getState().playlists.map((p) => p.id)).toEqual(['new']);
  });

  it("an account switch empties the other account's library", async () => {
    setAppState({ session: signedIn, liked: [track(U1)] });
    await session.completeSignIn({ token: 'tok-2', user: { ...user, id: 'u2' } });
    expect(appStore.getState().liked).toEqual([]);
    expect(appStore.getState().modal).toBeNull();
    expect(getApiAuthToken()).toBe('tok-2');
  });
});

describe('signOut', () => {
  it('sends the logout with the token and clears per-user state, keeping library caches', async () => {
    setAppState({
      session: signedIn,
      liked: [track(U1)],
      recent: [track(U1)],
      queue: [{ key: 'k', track: track(U1) }],
      view: 'library',
    });
    setApiAuthToken('tok-1');
    localStorage.setItem('zvk.web.providers.library.u1', '{}');
    let tokenAtLogout: string | null = 'unset';
    api.logout.mockImplementation(async () => {
      tokenAtLogout = getApiAuthToken();
    });
    const sleep = vi.fn(async () => undefined);
    window.desktop = { sleep } as unknown as NonNullable<typeof window.desktop>;
    await session.signOut();
    const state = appStore.getState();
    expect(tokenAtLogout).toBe('tok-1');
    expect(state).toMatchObject({ session: null, liked: [], recent: [], queue: [], view: 'home', modal: null });
    expect(sleep).toHaveBeenCalledWith(null);
    expect(localStorage.getItem('zvk.web.providers.library.u1')).toBe('{}');
  });
});

describe('the end of a session', () => {
  const other: Session = { token: 'tok-other', user: { ...user, id: 'u9' } };
  const kept = { listening: '[{"id":"e1"}]', cache: '{"liked":[],"txt":[],"playlists":[]}' };

  // The listener's traces on this device, in the store and in storage.
  function usedDevice() {
    localStorage.setItem(SESSION_KEY, JSON.stringify(signedIn));
    localStorage.setItem('zvk.web.providers.library.u1', kept.cache);
    localStorage.setItem('zvk.web.providers.listening.u1', kept.listening);
    setApiAuthToken('tok-1');
    setAppState({
      session: signedIn,
      liked: [track(U1)],
      txt: [{ id: 't1', artist: 'X', title: 'Y', resolvedTrackId: null }],
      playlists: [{ id: 'p1', name: 'P' } as never],
      playlistsReady: true,
      pendingCollections: ['spotify:album:1'],
      queue: [{ key: 'k', track: track(U1) }],
      ordered: [{ key: 'k', track: track(U1) }],
      activeKey: 'k',
      recent: [track(U1)],
      savedQueues: [{ id: 'q', name: 'Q', tracks: [track(U1)], createdAt: '' }],
      searchQuery: 'ночной паром',
      searchSubmittedQuery: 'ночной паром',
      searchCategory: 'albums',
      view: 'search',
      panel: 'queue',
      sleepDeadline: 1,
    });
  }

  const refused = () =>
    new Response(JSON.stringify({ error: { code: 'UNAUTHORIZED', message: 'Invalid or expired session' } }), {
      status: 401,
      headers: { 'content-type': 'application/json' },
    });

  const ways: Array<[string, () => Promise<unknown>, string | null]> = [
    ['the sign-out', () => session.signOut(), null],
    [
      'a 401 at start',
      async () => {
        api.getCurrentUser.mockRejectedValue(new ApiError(401, 'UNAUTHORIZED', 'Invalid or expired session'));
        appStore.setState({ ...appStore.getState(), session: null }, true);
        await session.startApp();
      },
      session.SESSION_EXPIRED_NOTICE,
    ],
    [
      'a start whose account check answers another account',
      async () => {
        api.getCurrentUser.mockResolvedValue(other.user);
        appStore.setState({ ...appStore.getState(), session: null }, true);
        await session.startApp();
      },
      session.SESSION_EXPIRED_NOTICE,
    ],
    [
      'a 401 during use',
      async () => {
        vi.stubGlobal(
          'fetch',
          vi.fn(async () => refused()),
        );
        const { apiRequest } = await import('../api/client');
        // Two requests in flight: both end quietly, the session ends once.
        const failures = await Promise.allSettled([
          apiRequest('/liked-tracks/x', { method: 'PUT' }),
          apiRequest('/playlists'),
        ]);
        for (const failure of failures) {
          expect(failure.status).toBe('rejected');
          expect((failure as PromiseRejectedResult).reason).toMatchObject({ status: 401, quiet: true });
        }
        await vi.waitFor(() => expect(appStore.getState().session).toBeNull());
        await vi.waitFor(() => expect(getApiAuthToken()).toBeNull());
      },
      session.SESSION_EXPIRED_NOTICE,
    ],
  ];

  afterEach(() => vi.unstubAllGlobals());

  it.each(ways)(
    '%s clears what the next account could see and keeps what is kept per user',
    async (_name, end, notice) => {
      usedDevice();
      await end();
      const state = appStore.getState();
      const cleared: Array<[string, unknown]> = [
        ['session', null],
        ['liked', []],
        ['txt', []],
        ['playlists', []],
        ['playlistsReady', false],
        ['pendingCollections', []],
        ['queue', []],
        ['ordered', []],
        ['activeKey', null],
        ['recent', []],
        ['savedQueues', []],
        ['searchQuery', ''],
        ['searchSubmittedQuery', ''],
        ['searchCategory', 'all'],
        ['view', 'home'],
        ['panel', null],
        ['sleepDeadline', null],
      ];
      for (const [field, value] of cleared) expect([field, state[field as keyof typeof state]]).toEqual([field, value]);
      // This user's library cache and unsent listening events stay for their next sign-in.
      expect(localStorage.getItem('zvk.web.providers.library.u1')).toBe(kept.cache);
      expect(localStorage.getItem('zvk.web.providers.listening.u1')).toBe(kept.listening);
      // The record, its token and the saved play data are gone from storage.
      expect(localStorage.getItem(SESSION_KEY)).toBeNull();
      expect(getApiAuthToken()).toBeNull();
      // What the next start reads back from storage holds none of the play data.
      const next = initialState();
      for (const key of ['queue', 'ordered', 'recent', 'savedQueues'] as const) {
        expect([key, next[key]]).toEqual([key, []]);
      }
      expect(state.notice).toBe(notice);
    },
  );

  it('a download the service refused for the token has the page ask about the account, once per job', () => {
    const failed = (id: string, error: string) => ({ jobs: [{ id, status: 'failed', error }] });
    expect(session.downloadRefusedToken(failed('j1', 'Сервис не выдал ссылку на аудио (401).'))).toBe(true);
    expect(session.downloadRefusedToken(failed('j1', 'Сервис не выдал ссылку на аудио (401).'))).toBe(false);
    expect(session.downloadRefusedToken(failed('j2', 'Сервис не выдал ссылку на аудио (404).'))).toBe(false);
    expect(session.downloadRefusedToken({ jobs: [{ id: 'j3', status: 'downloading', error: '(401).' }] })).toBe(false);
    expect(session.downloadRefusedToken(null)).toBe(false);
  });

  it('a 401 to a request made with an earlier token ends nothing and is quiet', async () => {
    usedDevice();
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => refused()),
    );
    const { apiRequest } = await import('../api/client');
    const pending = apiRequest('/playlists');
    await session.completeSignIn(other);
    await expect(pending).rejects.toMatchObject({ quiet: true });
    expect(appStore.getState().session).toEqual(other);
  });
});

describe('toggleLike', () => {
  beforeEach(() => {
    setAppState({ session: signedIn });
    api.getPlaybackTrack.mockImplementation(async (id: string) => track(id, { streamUrl: 'https://s/x' }));
  });

  it.each<[string, Track, string]>([
    ['a text entry', { id: 't', artist: 'A', title: 'B', resolvedTrackId: U1 }, session.LIKE_BLOCKED_NOTICE],
    ['a blocked row', track(U1, { likeBlocked: true }), session.LIKE_BLOCKED_NOTICE],
    [
      'a profile playlist row',
      track(U1, { publicProfileEntry: { account: '1', id: 'e', source: 'p', playlistId: 'p' } }),
      session.LIKE_BLOCKED_NOTICE,
    ],
    ['a stored download', track(U1, { streamUrl: 'zvk-media://audio/j' }), session.LIKE_BLOCKED_NOTICE],
    ['a local file', track('local:1'), session.LIKE_LOCAL_NOTICE],
  ])('refuses %s', async (_name, t, notice) => {
    await session.toggleLike(t);
    expect(appStore.getState().notice).toBe(notice);
    expect(api.likeTrack).not.toHaveBeenCalled();
  });

  it('asks for an account when signed out', async () => {
    setAppState({ session: null });
    await session.toggleLike(track(U1));
    expect(appStore.getState().modal).toBe('auth');
  });

  it('shows the like at once and rolls it back when the service refuses', async () => {
    setAppState({ liked: [track(U2)] });
    const answer = deferred<void>();
    api.likeTrack.mockReturnValue(answer.promise);
    const pending = session.toggleLike(track(U1, { streamUrl: 'https://s/x', likeBlocked: false }));
    await vi.waitFor(() => expect(appStore.getState().liked.map((t) => t.id)).toEqual([U1, U2]));
    expect('likeBlocked' in appStore.getState().liked[0]).toBe(false);
    answer.reject(new ApiError(500, 'INTERNAL_ERROR', 'Internal server error'));
    await expect(pending).rejects.toThrow('Внутренняя ошибка сервера.');
    expect(appStore.getState().liked.map((t) => t.id)).toEqual([U2]);
  });

  it('puts a refused unlike back in its place', async () => {
    setAppState({ liked: [track(U2), track(U1, { streamUrl: 'https://s/x' })] });
    api.unlikeTrack.mockRejectedValue(new ApiError(500, 'INTERNAL_ERROR', 'x'));
    await expect(session.toggleLike(track(U1, { streamUrl: 'https://s/x' }))).rejects.toThrow();
    expect(appStore.getState().liked.map((t) => t.id)).toEqual([U2, U1]);
  });

  it('drops the roll-back after a sign-out', async () => {
    api.likeTrack.mockRejectedValue(new ApiError(500, 'INTERNAL_ERROR', 'x'));
    const answer = deferred<void>();
    api.likeTrack.mockReturnValue(answer.promise);
    const pending = session.toggleLike(track(U1, { streamUrl: 'https://s/x' }));
    await vi.waitFor(() => expect(api.likeTrack).toHaveBeenCalled());
    await session.signOut();
    answer.reject(new Error('late'));
    await expect(pending).resolves.toBeUndefined();
    expect(appStore.getState().liked).toEqual([]);
  });
});

describe('toggleCollectionInLibrary', () => {
  const item = { type: 'albums', sourceProvider: 'deezer', id: ' 42 ', url: null };

  it('a second click while the first runs does nothing', async () => {
    setAppState({ session: signedIn, playlistsReady: true });
    const created = deferred<unknown>();
    api.importDeezerCollection.mockReturnValue(created.promise);
    const made = {
      id: 'p9',
      name: 'N',
      sourceProvider: 'deezer',
      sourceCollectionId: '42',
      sourceCollectionType: 'album',
    };
    api.listPlaylists.mockResolvedValue([made]);
    const first = session.toggleCollectionInLibrary(item);
    await session.toggleCollectionInLibrary(item);
    expect(api.importDeezerCollection).toHaveBeenCalledTimes(1);
    expect(api.importDeezerCollection).toHaveBeenCalledWith({ type: 'album', id: ' 42 ' });
    created.resolve(made);
    await first;
    expect(appStore.getState().playlists.map((p) => p.id)).toEqual(['p9']);
    expect(appStore.getState().pendingCollections).toEqual([]);
    expect(appStore.getState().notice).toBe('Подборка добавлена в библиотеку');
  });

  it('before the list is loaded a click only loads it', async () => {
    setAppState({ session: signedIn });
    await session.toggleCollectionInLibrary(item);
    expect(api.listPlaylists).toHaveBeenCalled();
    expect(api.importDeezerCollection).not.toHaveBeenCalled();
  });

  it('removes an imported match', async () => {
    const match = {
      id: 'p1',
      name: 'X',
      sourceProvider: 'deezer',
      sourceCollectionId: '42',
      sourceCollectionType: 'album',
    };
    setAppState({ session: signedIn, playlistsReady: true, playlists: [match] });
    api.deletePlaylist.mockResolvedValue(undefined);
    await session.toggleCollectionInLibrary(item);
    expect(api.deletePlaylist).toHaveBeenCalledWith('p1');
    expect(appStore.getState().playlists).toEqual([]);
  });
});

describe('playlistTracks', () => {
  it('lists tracks then text entries with their like marks', () => {
    const rows = session.playlistTracks({
      id: 'p',
      name: 'P',
      sourceProvider: 'manual',
      tracks: [{ track: track(U1) }],
      txtTracks: [{ track: { id: 't', artist: 'A', title: 'B', resolvedTrackId: null } }],
    });
    expect(rows.map((r) => [r.id, r.likeBlocked])).toEqual([
      [U1, true],
      ['t', true],
    ]);
  });
});

describe('parseTrackLines', () => {
  it('reads the four-line example as one entry', () => {
    const text = '\uFEFF1. Lumen Drift – First Light\r\n# a comment\n2) lumen drift - FIRST LIGHT\nNo separator here\n';
    expect(files.parseTrackLines(text)).toEqual([{ artist: 'Lumen Drift', title: 'First Light' }]);
  });

  it.each<[string, string, Array<{ artist: string; title: string }>]>([
    ['hyphen without spaces is no separator', 'Jay-Z-Song', []],
    ['hyphen with a space on one side only', 'A -B', []],
    ['em dash with spaces', 'Артист — Песня', [{ artist: 'Артист', title: 'Песня' }]],
    ['first separator splits, the second stays', 'A - B - C', [{ artist: 'A', title: 'B - C' }]],
    ['hyphenated names stay whole', 'a-ha - Take-On Me', [{ artist: 'a-ha', title: 'Take-On Me' }]],
    ['tabs are whitespace', 'A\t–\tB', [{ artist: 'A', title: 'B' }]],
    ['list number with spaces', '12.   A - B', [{ artist: 'A', title: 'B' }]],
    ['a number without dot stays', '1999 - Prince', [{ artist: '1999', title: 'Prince' }]],
    ['empty lines and blanks', '\n   \n', []],
  ])('%s', (_name, text, expected) => {
    expect(files.parseTrackLines(text)).toEqual(expected);
  });
});

describe('export format', () => {
  it('joins artist and title lines without a final line break', () => {
    expect(
      files.trackListText([track('1', { artist: 'A', title: 'B' }), track('2', { artist: 'C', title: 'D' })]),
    ).toBe('A - B\nC - D');
    expect(files.trackListText([])).toBe('');
  });
  it('a playlist exports its rows, text entries last, under its name through the shell', async () => {
    const exportText = vi.fn(async () => undefined);
    window.desktop = { exportText } as unknown as NonNullable<typeof window.desktop>;
    await files.exportPlaylistText({
      id: 'p',
      name: 'Дорога',
      sourceProvider: 'manual',
      tracks: [{ track: track(U1, { artist: 'A', title: 'B' }) }],
      txtTracks: [{ track: { id: 't', artist: 'C', title: 'D', resolvedTrackId: null } }],
    });
    expect(exportText).toHaveBeenCalledWith({ name: 'Дорога', text: 'A - B\nC - D' });
  });
  it.each([
    ['Мой плейлист', 'Мой плейлист.txt'],
    ['a<b>c:d"e/f\\g|h?i*j', 'a_b_c_d_e_f_g_h_i_j.txt'],
    ['tab\tnew\nline\u001f', 'tab_new_line_.txt'],
  ])('file name of %j', (name, expected) => {
    expect(files.exportFileName(name)).toBe(expected);
  });
});

describe('downloadTracks', () => {
  it('refuses outside the shell', async () => {
    await files.downloadTracks([track(U1)]);
    expect(appStore.getState().notice).toBe(files.DOWNLOADS_DESKTOP_ONLY);
  });

  it('refuses a track found protected after resolution and remembers both ids', async () => {
    const add = vi.fn(async () => undefined);
    window.desktop = { downloads: { add } } as unknown as NonNullable<typeof window.desktop>;
    api.resolveTrack.mockResolvedValue(track(U2, { playbackMode: 'widevine' }));
    await files.downloadTracks([track('sc1', { title: 'Song' })]);
    expect(add).not.toHaveBeenCalled();
    expect(appStore.getState().notice).toBe('«Song» защищён DRM и не скачивается.');
    expect(files.canDownload(track('sc1'))).toBe(false);
    expect(files.canDownload(track(U2))).toBe(false);
    expect(files.canDownload(track(U1))).toBe(true);
  });

  it('skips stored downloads and adds the resolved rest', async () => {
    const add = vi.fn(async () => undefined);
    window.desktop = { downloads: { add } } as unknown as NonNullable<typeof window.desktop>;
    await files.downloadTracks([
      track(U1, { streamUrl: 'zvk-media://audio/x' }),
      track('u-2', { id: U2, streamUrl: 'https://s/y' }),
    ]);
    expect(add).toHaveBeenCalledTimes(1);
    expect(appStore.getState().notice).toBe(files.DOWNLOADS_QUEUED);
  });

  it.each([
    ['queued', files.DOWNLOADS_QUEUED],
    ['active', files.DOWNLOADS_ALREADY],
    ['stored', files.DOWNLOADS_ALREADY],
  ])('tells what the shell did with a track it answered %j for', async (outcome, notice) => {
    const add = vi.fn(async () => outcome);
    window.desktop = { downloads: { add } } as unknown as NonNullable<typeof window.desktop>;
    await files.downloadTracks([track(U2, { streamUrl: 'https://s/y' })]);
    expect(add).toHaveBeenCalledTimes(1);
    expect(appStore.getState().notice).toBe(notice);
  });
});

/** Cyrillic text as an old Windows file holds it: one byte a letter, А..я from 0xC0. */
const cp1251 = (text: string) =>
  Uint8Array.from(text, (c) => {
    const code = c.charCodeAt(0);
    return code >= 0x410 && code <= 0x44f ? code - 0x410 + 0xc0 : code;
  });

describe('importTxtIntoPlaylist', () => {
  const LINES = 'Кино - Группа крови\r\nАлиса - Трасса Е-95\r\n';
  const SENT = [
    { artist: 'Old', title: 'One' },
    { artist: 'Кино', title: 'Группа крови' },
    { artist: 'Алиса', title: 'Трасса Е-95' },
  ];

  // What the listener reads (the notice, or the failure's text) and what went to the service.
  it.each<[string, string, unknown, string, typeof SENT | null]>([
    [
      // Reading keeps going past bytes that are not UTF-8, as the shell's read and file.text() both do.
      'a cp1251 file, read with replacement characters',
      new TextDecoder().decode(cp1251(LINES)),
      null,
      files.TXT_NOT_UTF8,
      null,
    ],
    ['a UTF-8 file in Cyrillic', LINES, null, 'Импортировано строк: 2', SENT],
    [
      'more lines than the service keeps in one playlist',
      LINES,
      new ApiError(413, 'PAYLOAD_TOO_LARGE', 'Request body is too large'),
      files.TXT_TOO_MANY_LINES,
      SENT,
    ],
  ])('%s', async (_name, text, refusal, shown, sent) => {
    setAppState({ session: signedIn });
    api.getPlaylist.mockResolvedValue({ id: 'p', txtTracks: [{ track: { id: 'a', artist: 'Old', title: 'One' } }] });
    if (refusal) api.replacePlaylistTxtTracks.mockRejectedValue(refusal);
    else api.replacePlaylistTxtTracks.mockResolvedValue({});
    const read = await files
      .importTxtIntoPlaylist({ id: 'p' }, async () => text)
      .then(
        () => appStore.getState().notice,
        (error: Error) => error.message,
      );
    expect(read).toBe(shown);
    if (sent) {
      expect(api.replacePlaylistTxtTracks).toHaveBeenCalledExactlyOnceWith('p', sent);
    } else {
      expect(api.getPlaylist).not.toHaveBeenCalled();
      expect(api.replacePlaylistTxtTracks).not.toHaveBeenCalled();
    }
  });

  it('keeps the entries the service has now, even ones added after the view loaded', async () => {
    setAppState({ session: signedIn });
    api.getPlaylist.mockResolvedValue({
      id: 'p',
      txtTracks: [
        { track: { id: 'a', artist: 'Old', title: 'One' } },
        { track: { id: 'b', artist: 'Added', title: 'Elsewhere' } },
      ],
    });
    api.replacePlaylistTxtTracks.mockResolvedValue({});
    await files.importTxtIntoPlaylist({ id: 'p' }, async () => 'New - Two');
    expect(api.replacePlaylistTxtTracks).toHaveBeenCalledWith('p', [
      { artist: 'Old', title: 'One' },
      { artist: 'Added', title: 'Elsewhere' },
      { artist: 'New', title: 'Two' },
    ]);
    expect(appStore.getState().notice).toBe('Импортировано строк: 1');
  });

  it('rejects a file without lines and ends quietly on cancel', async () => {
    setAppState({ session: signedIn });
    await expect(files.importTxtIntoPlaylist({ id: 'p' }, async () => 'nothing here')).rejects.toThrow(
      files.TXT_FORMAT_HINT,
    );
    await expect(files.importTxtIntoPlaylist({ id: 'p' }, async () => null)).resolves.toBeNull();
    expect(api.replacePlaylistTxtTracks).not.toHaveBeenCalled();
  });
});

describe('share links', () => {
  it.each<[unknown, string | null]>([
    ['share/0123456789abcdef0123456789abcdef', 'share/0123456789abcdef0123456789abcdef'],
    ['/share/abc', 'share/abc'],
    ['share/abc?x=1', null],
    ['share/abc#x', null],
    ['share/abc/def', null],
    ['share/', null],
    ['users/abc', null],
    [null, null],
  ])('path %j', (path, expected) => {
    if (expected === null) expect(() => share.checkSharePath(path)).toThrow(share.BAD_SHARE_LINK);
    else expect(share.checkSharePath(path)).toBe(expected);
  });

  it('joins the base path and resolves against the public origin', () => {
    expect(share.shareLink('share/abc', 'https://zvk.example', '/app/')).toBe('https://zvk.example/app/share/abc');
  });

  it('resolves text entries by name and other tracks for playback', async () => {
    api.resolveTrack.mockResolvedValue(track(U2));
    await share.shareTrackFor({
      id: 't',
      artist: 'A',
      title: 'B',
      resolvedTrackId: U1,
      soundcloudUrl: 'https://soundcloud.com/a/b',
    });
    expect(api.resolveTrack).toHaveBeenCalledWith({
      artist: 'A',
      title: 'B',
      soundcloudUrl: 'https://soundcloud.com/a/b',
    });
    const same = track(U1, { streamUrl: 'https://s/x' });
    expect((await share.shareTrackFor(same)).id).toBe(U1);
  });
});
