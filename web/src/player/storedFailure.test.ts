import { describe, expect, it } from 'vitest';
import { endedEarly } from './storedFailure';

describe('a stored copy that ends early', () => {
  it.each([
    [{ durationMs: 200_000 }, 100, true],
    [{ durationMs: 200_000 }, 198, false],
    [{ durationMs: 200_000 }, 196.9, true],
    [{}, 10, false],
    [{ durationMs: 0 }, 10, false],
    [null, 10, false],
  ])('%j at %s s: %s', (track, position, expected) => {
    expect(endedEarly(track as never, position)).toBe(expected);
  });
});
