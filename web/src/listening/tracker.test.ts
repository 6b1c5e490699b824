import { describe, expect, it } from 'vitest';
import { ListeningTracker, clampMs, type ListeningEvent, type SelectItem } from './tracker';

const TRACK = '0f8fad5b-d9cb-469f-a165-70867728950e';

function harness() {
  let now = 1_000_000;
  let ids = 0;
  const events: Array<{ owner: string | null; event: ListeningEvent }> = [];
  const tracker = new ListeningTracker((owner, event) => events.push({ owner, event }), {
    now: () => now,
    date: () => new Date(Date.UTC(2026, 0, 1) + now),
    uuid: () => `uuid-${(ids += 1)}`,
  });
  const item = (extra: Partial<SelectItem> = {}): SelectItem => ({
    ownerId: 'user-1',
    key: 'k1',
    trackId: TRACK,
    source: 'player',
    positionMs: 0,
    durationMs: 240_000,
    ...extra,
  });
  return {
    tracker,
    item,
    events,
    types: () => events.map((e) => e.event.type),
    advance: (ms: number) => {
      now += ms;
    },
    /** Plays from `from` to `to` (ms) with a sample every second. */
    play(from: number, to: number, durationMs: number) {
      for (let pos = from + 1000; pos <= to; pos += 1000) {
        now += 1000;
        tracker.sample({ positionMs: pos, durationMs });
      }
    },
  };
}

describe('ListeningTracker', () => {
  it('a 4-minute track played straight through', () => {
    const h = harness();
    h.tracker.select(h.item());
    h.tracker.start({ positionMs: 0, durationMs: 240_000 });
    h.play(0, 239_500, 240_000);
    h.advance(500);
    h.tracker.finish('ended', { positionMs: 240_000, durationMs: 240_000 });

    const types = h.types();
    expect(types[0]).toBe('play_start');
    expect(types.at(-1)).toBe('play_complete');
    expect(types.filter((t) => t === 'qualified_play')).toHaveLength(1);
    const q = types.indexOf('qualified_play');
    expect(types[q - 1]).toBe('progress');
    const progress = h.events.filter((e) => e.event.type === 'progress');
    expect(progress.slice(0, -1).every((e) => e.event.playedMs === 10_000)).toBe(true);
    expect(progress.at(-1)!.event.playedMs).toBe(10_000 - 500);
    expect(types.at(-2)).toBe('progress');
    expect(progress.reduce((sum, e) => sum + e.event.playedMs, 0)).toBe(239_500);
    // Qualified when 30 s had been listened.
    const before = h.events.slice(0, q).filter((e) => e.event.type === 'progress');
    expect(before.reduce((s, e) => s + e.event.playedMs, 0)).toBe(30_000);
  });

  it('events carry one playback id, the owner and the documented keys', () => {
    const h = harness();
    h.tracker.select(h.item());
    h.tracker.start({ positionMs: 0, durationMs: 240_000 });
    h.play(0, 10_000, 240_000);
    const [start, progress] = h.events;
    expect(start.owner).toBe('user-1');
    expect(Object.keys(start.event)).toEqual([
      'id',
      'playbackId',
      'trackId',
      'type',
      'source',
      'occurredAt',
      'timezoneOffsetMinutes',
      'positionMs',
      'durationMs',
      'playedMs',
    ]);
    expect(start.event.playedMs).toBe(0);
    expect(progress.event).toMatchObject({ type: 'progress', playedMs: 10_000, positionMs: 10_000 });
    expect(progress.event.playbackId).toBe(start.event.playbackId);
    expect(progress.event.id).not.toBe(start.event.id);
    expect(start.event.occurredAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('a 40-second track qualifies after 20 s of listening', () => {
    const h = harness();
    h.tracker.select(h.item({ durationMs: 40_000 }));
    h.tracker.start({ positionMs: 0, durationMs: 40_000 });
    h.play(0, 19_000, 40_000);
    expect(h.types()).not.toContain('qualified_play');
    h.play(19_000, 20_000, 40_000);
    expect(h.types()).toEqual(['play_start', 'progress', 'progress', 'qualified_play']);
  });

  it('a seek from 0:10 to 3:50 ends as a skip even when the media ends', () => {
    const h = harness();
    h.tracker.select(h.item());
    h.tracker.start({ positionMs: 0, durationMs: 240_000 });
    h.play(0, 10_000, 240_000);
    h.tracker.pause({ positionMs: 10_000, durationMs: 240_000 });
    h.tracker.reset({ positionMs: 10_000, durationMs: 240_000 });
    h.tracker.reset({ positionMs: 230_000, durationMs: 240_000 });
    h.tracker.start({ positionMs: 230_000, durationMs: 240_000 });
    h.play(230_000, 240_000, 240_000);
    h.tracker.finish('ended', { positionMs: 240_000, durationMs: 240_000 });
    expect(h.types().at(-1)).toBe('skip');
    expect(h.types()).not.toContain('play_complete');
    expect(h.types()).not.toContain('qualified_play');
  });

  it('a jump without a reset (an unannounced seek) credits nothing', () => {
    const h = harness();
    h.tracker.select(h.item());
    h.tracker.start({ positionMs: 0, durationMs: 240_000 });
    h.advance(1000);
    h.tracker.sample({ positionMs: 200_000, durationMs: 240_000 });
    h.tracker.pause({ positionMs: 200_000, durationMs: 240_000 });
    expect(h.types()).toEqual(['play_start']);
  });

  it('a sample 6 s after the previous one credits nothing for the gap', () => {
    const h = harness();
    h.tracker.select(h.item());
    h.tracker.start({ positionMs: 0, durationMs: 240_000 });
    h.play(0, 5000, 240_000);
    h.advance(6000);
    h.tracker.sample({ positionMs: 11_000, durationMs: 240_000 });
    h.tracker.pause({ positionMs: 11_000, durationMs: 240_000 });
    const progress = h.events.filter((e) => e.event.type === 'progress');
    expect(progress.map((e) => e.event.playedMs)).toEqual([5000]);
  });

  it('samples that are not counting credit nothing', () => {
    const h = harness();
    h.tracker.select(h.item());
    h.tracker.start({ positionMs: 0, durationMs: 240_000 });
    h.advance(1000);
    h.tracker.sample({ positionMs: 1000, durationMs: 240_000 }, false);
    h.tracker.pause({ positionMs: 1000, durationMs: 240_000 });
    expect(h.types()).toEqual(['play_start']);
  });

  it('a local file emits nothing at all', () => {
    const h = harness();
    h.tracker.select(h.item({ trackId: `local:${TRACK}`, source: 'downloads' }));
    h.tracker.start({ positionMs: 0, durationMs: 240_000 });
    h.play(0, 60_000, 240_000);
    h.tracker.finish('ended', { positionMs: 240_000, durationMs: 240_000 });
    expect(h.events).toEqual([]);
  });

  it('selecting the same entry again keeps the playback and emits nothing', () => {
    const h = harness();
    h.tracker.select(h.item());
    h.tracker.start({ positionMs: 0, durationMs: 240_000 });
    const id = h.tracker.playbackId;
    const count = h.events.length;
    h.tracker.select(h.item({ positionMs: 5000 }), true);
    expect(h.tracker.playbackId).toBe(id);
    expect(h.events).toHaveLength(count);
  });

  it('selecting another entry ends the started playback as a skip', () => {
    const h = harness();
    h.tracker.select(h.item());
    h.tracker.start({ positionMs: 0, durationMs: 240_000 });
    const first = h.tracker.playbackId;
    h.tracker.select(h.item({ key: 'k2' }));
    expect(h.types()).toEqual(['play_start', 'skip']);
    expect(h.events[1].event.playbackId).toBe(first);
    expect(h.tracker.playbackId).not.toBe(first);
  });

  it('a playback that never started ends without events', () => {
    const h = harness();
    h.tracker.select(h.item());
    h.tracker.finish('skip', { positionMs: 0, durationMs: 0 });
    expect(h.events).toEqual([]);
    expect(h.tracker.playbackId).toBeNull();
  });

  it('an unresolved track starts counting once updateTrack gives it a service id', () => {
    const h = harness();
    h.tracker.select(h.item({ trackId: 'spotify-123', durationMs: 0 }));
    h.tracker.start({ positionMs: 0, durationMs: 0 });
    expect(h.events).toEqual([]);
    h.tracker.updateTrack(TRACK, 180_000, 'player');
    h.tracker.start({ positionMs: 0, durationMs: 0 });
    expect(h.events[0].event).toMatchObject({ type: 'play_start', trackId: TRACK, durationMs: 180_000 });
  });

  it('leaves durationMs out while the length is unknown', () => {
    const h = harness();
    h.tracker.select(h.item({ durationMs: 0 }));
    h.tracker.start({ positionMs: 0, durationMs: 0 });
    expect('durationMs' in h.events[0].event).toBe(false);
  });

  it.each([
    [NaN, 0],
    [Infinity, 0],
    [-5, 0],
    [12.6, 13],
    [1e12, 86_400_000],
    ['7', 0],
  ])('clampMs(%s) = %i', (input, expected) => {
    expect(clampMs(input)).toBe(expected);
  });
});
