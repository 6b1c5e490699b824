import { describe, expect, it } from 'vitest';
import type { Track } from '../api/types';
import { trackLength } from './length';

const stored = (durationMs?: number) =>
  ({ id: 'local:1', title: 'T', artist: 'A', streamUrl: 'zvk-media://audio/1', durationMs }) as Track;
const streamed = { id: 's', title: 'T', artist: 'A', streamUrl: 'https://x.test/a.mp3', durationMs: 200_000 } as Track;

describe('the length of the playing track', () => {
  it.each([
    ['a stored file measured at 3 h, the element guessing 26 min', stored(10_800_000), 1_560, 10_800],
    ['a stored file measured, the element not knowing yet', stored(80_000), Number.NaN, 80],
    ['a stored file with no measured length', stored(undefined), 95, 95],
    ['a stored file measured as 0', stored(0), 95, 95],
    ['a streamed track: the element holds', streamed, 199.5, 199.5],
    ['nothing known', null, Number.POSITIVE_INFINITY, Number.NaN],
  ] as const)('%s', (_name, track, element, expected) => {
    expect(trackLength(track, element)).toBe(expected);
  });
});
