// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { navigateTo, needsFullLoad } from './navigation';

describe('navigation', () => {
  it.each([
    ['/users/42', true],
    ['/users', true],
    ['/users?x=1', true],
    ['/share/abc', true],
    ['/usersx', false],
    ['/search?q=a', false],
    ['/playlist/1', false],
  ])('%s needs a full load: %s', (path, expected) => {
    expect(needsFullLoad(path)).toBe(expected);
  });

  it('pushes in-app paths and tells the router', () => {
    const seen: string[] = [];
    const onPop = () => seen.push(window.location.pathname + window.location.search);
    window.addEventListener('popstate', onPop);
    navigateTo('/search?q=abc');
    window.removeEventListener('popstate', onPop);
    expect(seen).toEqual(['/search?q=abc']);
    expect(window.history.state).toBeNull();
  });
});

describe('a burst of links', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('ends on the last link when the history refuses entries for a while', () => {
    vi.useFakeTimers();
    // As WebKit does: at most 100 entries in a span of 10 seconds, the span starting anew after.
    let spanStart = Date.now();
    let added = 0;
    const push = window.history.pushState.bind(window.history);
    vi.spyOn(window.history, 'pushState').mockImplementation((...args) => {
      if (Date.now() - spanStart > 10_000) {
        spanStart = Date.now();
        added = 0;
      }
      if (added >= 100)
        throw new DOMException('Attempt to use history.pushState() more than 100 times', 'SecurityError');
      added += 1;
      push(...args);
    });
    const seen: string[] = [];
    const onPop = () => seen.push(window.location.search);
    window.addEventListener('popstate', onPop);
    try {
      for (let i = 1; i <= 200; i++) navigateTo(`/search?q=${i}`);
      expect(seen.at(-1)).toBe('?q=100');
      vi.advanceTimersByTime(5_000);
      expect(seen.at(-1)).toBe('?q=100');
      navigateTo('/search?q=last');
      vi.advanceTimersByTime(6_000);
      expect(seen.at(-1)).toBe('?q=last');
      expect(seen).toHaveLength(101);
      expect(window.location.search).toBe('?q=last');
      // The history takes entries again: the next link is followed at once.
      navigateTo('/search?q=after');
      expect(seen.at(-1)).toBe('?q=after');
    } finally {
      window.removeEventListener('popstate', onPop);
    }
  });
});
