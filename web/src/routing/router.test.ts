// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { appStore, setAppState } from '../store';
import { backToSearch, startRouting } from './index';

const session = { token: 't', user: { id: 'u', username: 'u', displayName: 'U', profileCompleted: true } };
const address = () => window.location.pathname + window.location.search;
const popTo = (url: string, state: unknown = null) => {
  window.history.pushState(state, '', url);
  window.dispatchEvent(new PopStateEvent('popstate', { state }));
};
const flushHistory = () => new Promise((r) => setTimeout(r, 20));

beforeAll(() => {
  window.history.replaceState(null, '', '/search?q=%20a%20%20b%20&type=albums');
  document.body.innerHTML = '<div class="content" style="overflow:auto"></div>';
  startRouting();
});

describe('applying the address', () => {
  it('shows the search and rewrites the address to its canonical form', () => {
    const s = appStore.getState();
    expect(s.view).toBe('search');
    expect(s.searchQuery).toBe('a b');
    expect(s.searchCategory).toBe('albums');
    expect(address()).toBe('/search?q=a+b&type=albums');
  });

  it('raises routeVersion and reads the scroll of the entry', () => {
    const before = appStore.getState().routeVersion;
    popTo('/home', { zvkScroll: 120 });
    expect(appStore.getState().view).toBe('home');
    expect(appStore.getState().routeVersion).toBe(before + 1);
    expect(appStore.getState().routeScroll).toBe(120);
  });

  it('rewrites a "search" provider segment to "soundcloud"', () => {
    popTo('/search/artist/slug');
    expect(appStore.getState().routeCollection).toEqual({
      type: 'artist',
      id: 'slug',
      provider: 'soundcloud',
      bySlug: true,
    });
    expect(address()).toBe('/soundcloud/artist/slug');
  });

  it('a search with a type and no query becomes "/search"', () => {
    popTo('/search?type=artists');
    expect(appStore.getState().searchCategory).toBe('artists');
    expect(address()).toBe('/search');
  });
});

describe('following the store', () => {
  beforeEach(() => {
    setAppState({ session: null, ready: false });
    popTo('/library');
  });

  it('never changes the address while signed out', () => {
    setAppState({ ready: true });
    setAppState({ view: 'home' });
    expect(address()).toBe('/library');
  });

  it('pushes view changes, leaves downloads alone and saves the scroll of the left entry', () => {
    setAppState({ ready: true, session });
    const content = document.querySelector('.content') as HTMLElement;
    content.scrollTop = 0;
    Object.defineProperty(content, 'scrollTop', { value: 300, configurable: true });
    setAppState({ view: 'home' });
    expect(address()).toBe('/home');
    expect(appStore.getState().routeScroll).toBe(0);
    setAppState({ view: 'downloads' });
    expect(address()).toBe('/home');
    Object.defineProperty(content, 'scrollTop', { value: 0, configurable: true });
  });

  it('replaces a sign-in address once the profile is complete', () => {
    window.history.pushState(null, '', '/login');
    const length = window.history.length;
    setAppState({ ready: true, session, view: 'home' });
    expect(address()).toBe('/home');
    expect(window.history.length).toBe(length);
  });

  it('backToSearch steps back to the search that opened a collection, with its scroll', async () => {
    setAppState({ ready: true, session });
    setAppState({ view: 'search', searchSubmittedQuery: 'abc', searchQuery: 'abc', searchCategory: 'all' });
    expect(address()).toBe('/search?q=abc');
    const content = document.querySelector('.content') as HTMLElement;
    Object.defineProperty(content, 'scrollTop', { value: 450, configurable: true });
    setAppState({ view: 'collection', routeCollection: { type: 'album', id: '5', provider: 'deezer' } });
    expect(address()).toBe('/deezer/album/5');
    expect(window.history.state).toEqual({ zvkSearchReturn: true });
    backToSearch();
    await flushHistory();
    expect(address()).toBe('/search?q=abc');
    expect(appStore.getState().view).toBe('search');
    expect(appStore.getState().routeScroll).toBe(450);
  });

  it('backToSearch on a directly opened collection shows the last submitted search', () => {
    setAppState({ ready: true, session, searchSubmittedQuery: 'last', searchQuery: 'edited' });
    popTo('/spotify/album/1');
    backToSearch();
    expect(appStore.getState().view).toBe('search');
    expect(appStore.getState().searchQuery).toBe('last');
    expect(address()).toBe('/search?q=last');
  });
});
