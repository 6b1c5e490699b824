import { describe, expect, it } from 'vitest';
import { sleepMinutesValid } from './sleep';

describe('sleep timer minutes', () => {
  it.each([
    [1, true],
    [720, true],
    [30.5, true],
    [0, false],
    [721, false],
    [Number.NaN, false],
    [Number.POSITIVE_INFINITY, false],
  ])('sleep minutes %d valid: %s', (m, ok) => {
    expect(sleepMinutesValid(m)).toBe(ok);
  });
});
