import { describe, expect, it } from 'vitest';
import { jumpDirection } from './queueJump';

describe('queue jump', () => {
  const area = { top: 100, bottom: 500 };
  it.each<[{ top: number; bottom: number }, 'up' | 'down' | null]>([
    [{ top: 40, bottom: 90 }, 'up'],
    [{ top: 54, bottom: 104 }, 'up'],
    [{ top: 55, bottom: 105 }, null],
    [{ top: 300, bottom: 350 }, null],
    [{ top: 495, bottom: 545 }, null],
    [{ top: 496, bottom: 546 }, 'down'],
    [{ top: 600, bottom: 650 }, 'down'],
  ])('a row at %j → %s', (row, direction) => {
    expect(jumpDirection(row, area)).toBe(direction);
  });
});
