import { describe, expect, it } from 'vitest';
import { canStartCrossfade, crossfadeStep, incomingRamp, outgoingRamp, type CrossfadeState } from './crossfade';

const base: CrossfadeState = {
  crossfade: true,
  repeat: 'off',
  sleepAtEnd: false,
  done: false,
  armed: true,
  playing: true,
  duration: 180,
  currentTime: 176.1,
};

describe('crossfade eligibility', () => {
  it.each([
    ['at 3.9 s left, armed', {}, 'try'],
    ['more than 4 s left', { currentTime: 170 }, 'arm'],
    ['not armed (a seek into the last 4 s)', { armed: false }, 'wait'],
    ['crossfade off', { crossfade: false }, 'wait'],
    ['repeat one', { repeat: 'one' }, 'wait'],
    ['repeat all', { repeat: 'all' }, 'try'],
    ['stop after this track', { sleepAtEnd: true }, 'wait'],
    ['already done this play', { done: true }, 'wait'],
    ['paused', { playing: false }, 'wait'],
    ['unknown duration', { duration: Number.NaN }, 'wait'],
    ['endless stream', { duration: Number.POSITIVE_INFINITY }, 'wait'],
    ['track of 4 s', { duration: 4, currentTime: 0.5 }, 'wait'],
    ['nothing left', { currentTime: 180 }, 'wait'],
  ] as const)('%s', (_what, change, want) => {
    expect(crossfadeStep({ ...base, ...(change as Partial<CrossfadeState>) })).toBe(want);
  });

  it.each([
    [3.95, true, false, true],
    [3.8, true, false, true],
    [3.79, true, false, false],
    [3.9, false, false, false],
    [3.9, true, true, false],
  ])('remaining %s, next ready %s, both DRM %s → %s', (remaining, ready, drm, want) => {
    expect(canStartCrossfade(remaining, ready, drm)).toBe(want);
  });
});

describe('crossfade ramps', () => {
  it('keep the summed power constant and meet the ends', () => {
    for (let p = 0; p <= 1; p += 0.05) {
      expect(incomingRamp(p) ** 2 + outgoingRamp(p) ** 2).toBeCloseTo(1, 12);
    }
    expect(
      [incomingRamp(0), outgoingRamp(0), incomingRamp(1), outgoingRamp(1)].map((x) => Math.round(x * 1e9) / 1e9),
    ).toEqual([0, 1, 1, 0]);
    expect(incomingRamp(-1)).toBe(0);
    expect(outgoingRamp(2)).toBeCloseTo(0, 12);
  });
});
