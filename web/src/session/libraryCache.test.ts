// @vitest-environment jsdom
// The kept library against a service that answers in the wrong shape, with the real client:
// nothing that did not pass is kept, and what an older version kept is read as an answer is.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, setApiAuthToken } from '../api/client';
import type { Session } from '../api/types';
import { SESSION_KEY } from '../frame';
import { appStore, initialState, setAppState, writeStored } from '../store';
import { libraryCacheKey, readLibraryCache } from './libraryCache';
import { reloadLibrary } from './libraryLoads';
import { readStoredSession } from './storedSession';

vi.mock('../listening', () => ({ finishListening: vi.fn(async () => undefined) }));

const BASE = 'https://api.test/api';
const user = { id: 'u1', username: 'demo', displayName: 'Демо', profileCompleted: true };
const signedIn: Session = { token: 'tok-1', user };
const track = (id: string) => ({ id, artist: 'Исполнитель', title: `Трек ${id}` });
const txt = (id: string) => ({ id, artist: 'A', title: 'T', resolvedTrackId: null });
const playlist = (id: string) => ({ id, name: `Плейлист ${id}`, sourceProvider: 'manual' });
const kept = { liked: [track('a'), track('b')], txt: [txt('t')], playlists: [playlist('p')] };

let answers: Record<string, unknown>;

beforeEach(() => {
  localStorage.clear();
  appStore.setState(initialState(), true);
  setApiAuthToken(signedIn.token);
  setAppState({ session: signedIn, ...kept });
  writeStored(libraryCacheKey(user.id), kept);
  // The lists as kept: only the answer of the wrong shape could change what shows.
  answers = {
    '/liked-tracks': { data: kept.liked },
    '/library/txt-tracks': { data: kept.txt },
    '/playlists': { data: kept.playlists },
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => new Response(JSON.stringify(answers[url.slice(BASE.length)] ?? {}))),
  );
});
afterEach(() => vi.unstubAllGlobals());

describe('a reload that gets a list of the wrong shape', () => {
  it.each([
    ['/liked-tracks', { data: null }],
    ['/liked-tracks', { data: { items: [] } }],
    ['/library/txt-tracks', {}],
    ['/playlists', { data: null }],
    ['/playlists', { data: { id: 'p' } }],
  ])('%s answering %j leaves the library and its kept copy as they were', async (path, body) => {
    answers[path] = body;
    const error = await reloadLibrary().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).message).toBe('Сервер вернул неожиданный ответ.');
    const { liked, txt: entries, playlists } = appStore.getState();
    expect({ liked, txt: entries, playlists }).toEqual(kept);
    expect(readLibraryCache(user.id)).toEqual(kept);
  });

  it('entries that do not fit are left out of the store and of the kept copy', async () => {
    answers['/liked-tracks'] = { data: [null, track('c'), { ...track('d'), title: { x: 1 } }, 5] };
    answers['/playlists'] = { data: [null, playlist('q'), { ...playlist('r'), name: { x: 1 } }] };
    await reloadLibrary();
    expect(appStore.getState().liked).toEqual([track('c')]);
    expect(readLibraryCache(user.id)).toEqual({ liked: [track('c')], txt: kept.txt, playlists: [playlist('q')] });
  });
});

describe('reading back what an older version kept', () => {
  it('an entry the views could not draw is left out, the rest shows', () => {
    writeStored(libraryCacheKey(user.id), {
      liked: [null, 5, track('a'), { ...track('b'), title: { ru: 'x' } }, { ...track('c'), artist: ['A'] }],
      txt: [txt('t'), { id: 'x', artist: 'A', title: 'T' }],
      playlists: [null, { ...playlist('p'), name: { x: 1 } }, playlist('q')],
    });
    expect(readLibraryCache(user.id)).toEqual({ liked: [track('a')], txt: [txt('t')], playlists: [playlist('q')] });
  });

  it.each([{ liked: {}, txt: 'x', playlists: 5 }, [], 'text'])(
    'a kept library of another shape is empty: %j',
    (value) => {
      writeStored(libraryCacheKey(user.id), value);
      expect(readLibraryCache(user.id)).toEqual({ liked: [], txt: [], playlists: [] });
    },
  );

  it('a kept account field of the wrong type is left out and the session stays', () => {
    localStorage.setItem(
      SESSION_KEY,
      JSON.stringify({ token: 'tok-1', user: { ...user, avatarUrl: { x: 1 }, bannerPositionX: 'left' } }),
    );
    expect(readStoredSession()).toEqual({ token: 'tok-1', user });
  });
});
