// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { Track } from '../api/types';
import { mountEachTest } from '../testing/dom';
import { CoverTransition } from './CoverTransition';

const track = (id: string, artworkUrl: string) => ({ id, artist: 'Артист', title: id, artworkUrl }) as Track;
const PLACEHOLDER = track('profile:{"account":"42","id":"e1","source":"liked"}', 'https://img.test/a.jpg');

describe('the sheet cover', () => {
  const mounted = mountEachTest();
  const leaving = () => mounted.container.querySelector('.sheet-cover-leaving');

  it.each([
    ['the resolved track with the same cover', track('t1', 'https://img.test/a.jpg'), 0, null],
    ['another cover further on', track('t2', 'https://img.test/b.jpg'), 1, 'forward'],
    ['another cover back in the queue', track('t0', 'https://img.test/c.jpg'), -1, 'backward'],
  ])('after the placeholder, %s', async (_, next, index, direction) => {
    await mounted.render(<CoverTransition track={PLACEHOLDER} index={0} />);
    await mounted.render(<CoverTransition track={next} index={index} />);
    if (!direction) expect(leaving()).toBeNull();
    else {
      expect(leaving()?.classList.contains(direction)).toBe(true);
      expect(leaving()?.querySelector('img')?.getAttribute('src')).toBe(PLACEHOLDER.artworkUrl);
    }
    expect(mounted.container.querySelector('.sheet-cover > .cover img')?.getAttribute('src')).toBe(next.artworkUrl);
  });
});
