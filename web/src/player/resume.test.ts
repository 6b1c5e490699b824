import { describe, expect, it } from 'vitest';
import type { QueueEntry } from '../store';
import { placeChanged, resumePoint, type Place } from './resume';

const told: Place = { activeKey: 'a', position: 30, playing: true, sleepDeadline: null, sleepAtEnd: false };

describe('placeChanged', () => {
  it.each<[string, Partial<Place>, boolean]>([
    ['the same place', {}, false],
    ['a second on', { position: 31 }, false],
    ['two seconds on', { position: 32 }, true],
    ['a seek back', { position: 5 }, true],
    ['another entry', { activeKey: 'b', position: 0 }, true],
    ['the queue emptied', { activeKey: null }, true],
    ['a pause', { playing: false }, true],
    ['a sleep timer', { sleepDeadline: 1_000 }, true],
    ['a stop after this track', { sleepAtEnd: true }, true],
  ])('%s: %s', (_, change, changed) => {
    expect(placeChanged({ ...told, ...change }, told)).toBe(changed);
  });

  it('tells the first place whatever it is', () => {
    expect(placeChanged(told, null)).toBe(true);
  });
});

const entry = (key: string, durationMs?: number): QueueEntry => ({
  key,
  track: { id: key, title: key, artist: '', durationMs } as QueueEntry['track'],
});

describe('resumePoint', () => {
  const queue = [entry('a', 200_000), entry('b'), entry('c', 3_600_000)];
  const now = 1_000_000;
  it.each<[string, Record<string, unknown>, Partial<ReturnType<typeof resumePoint>>]>([
    [
      'playing on',
      { activeKey: 'a', position: 42.5, playing: true },
      { key: 'a', position: 42.5, playing: true, duration: 200 },
    ],
    ['paused', { activeKey: 'c', position: 3700, playing: false }, { key: 'c', position: 3600, playing: false }],
    [
      'a length not known',
      { activeKey: 'b', position: 9000, playing: true },
      { key: 'b', position: 9000, duration: 0 },
    ],
    ['an entry gone from the queue', { activeKey: 'x', position: 10, playing: true }, { key: null }],
    ['nothing kept', {}, { key: null, position: 0, playing: false, sleepDeadline: null, sleepAtEnd: false }],
    ['a position that is no number', { activeKey: 'a', position: 'late', playing: true }, { position: 0 }],
    [
      'a running sleep timer',
      { activeKey: 'a', playing: true, sleepDeadline: now + 60_000 },
      { playing: true, sleepDeadline: now + 60_000 },
    ],
    [
      'a sleep timer run out meanwhile',
      { activeKey: 'a', playing: true, sleepDeadline: now - 1 },
      { playing: false, sleepDeadline: null },
    ],
    [
      'a stop after this track',
      { activeKey: 'a', playing: true, sleepAtEnd: true },
      { playing: true, sleepAtEnd: true },
    ],
  ])('%s', (_, answer, expected) => {
    expect(resumePoint(answer, queue, now)).toMatchObject(expected);
  });
});
