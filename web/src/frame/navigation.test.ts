// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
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
