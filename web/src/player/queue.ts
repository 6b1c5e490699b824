// The play queue's pure rules: entries, shuffling, what comes next.
import type { Track } from '../api/types';
import type { QueueEntry, RepeatMode } from '../store';

export type QueueSource = 'server' | 'downloads';

export interface PlayerEntry extends QueueEntry {
  source: QueueSource;
}

export type RandomFn = () => number;

function newKey(): string {
  return crypto.randomUUID();
}

export function makeQueueEntries(
  tracks: Track[],
  source: QueueSource = 'server',
  key: () => string = newKey,
): PlayerEntry[] {
  return tracks.map((input) => {
    const track: Track = { ...input };
    // Text-list tracks and downloads cannot be liked from the queue.
    if (input.likeBlocked === true || source === 'downloads' || 'resolvedTrackId' in input) track.likeBlocked = true;
    return { key: key(), track, source };
  });
}

/** Fisher–Yates over everything but `firstKey`, which (when present) goes in front. */
export function shuffledOrder<T extends { key: string }>(
  entries: T[],
  firstKey: string | null,
  random: RandomFn = Math.random,
): T[] {
  const first = firstKey === null ? undefined : entries.find((e) => e.key === firstKey);
  const rest = entries.filter((e) => e !== first);
  for (let i = rest.length - 1; i >= 1; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [rest[i], rest[j]] = [rest[j], rest[i]];
  }
  return first ? [first, ...rest] : rest;
}

export function nextIndex(index: number, length: number, repeat: RepeatMode, endOfTrack = false): number | null {
  if (length <= 0) return null;
  if (endOfTrack && repeat === 'one') return index < 0 ? 0 : index;
  if (index + 1 < length) return index + 1;
  if (repeat === 'all') return 0;
  return null;
}

export function moveItem<T>(list: T[], from: number, to: number): T[] {
  const inside = (i: number) => Number.isInteger(i) && i >= 0 && i < list.length;
  if (!inside(from) || !inside(to)) return list;
  const out = list.slice();
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

export function nextPlayableKey(
  queue: ReadonlyArray<{ key: string; track: Pick<Track, 'id'> }>,
  activeKey: string | null,
  failedTrackIds: ReadonlySet<string> | ReadonlyArray<string>,
  repeat: RepeatMode,
): string | null {
  const failed = failedTrackIds instanceof Set ? failedTrackIds : new Set(failedTrackIds as ReadonlyArray<string>);
  const active = queue.findIndex((e) => e.key === activeKey);
  let i = active + 1;
  for (let step = 0; step < queue.length; step += 1, i += 1) {
    if (i >= queue.length) {
      if (repeat === 'off') return null;
      i = 0;
    }
    if (!failed.has(queue[i].track.id)) return queue[i].key;
  }
  return null;
}

/** Entries worth having loaded next to the active one: the next and the previous. */
export function neighbourEntries<T extends { key: string }>(
  queue: T[],
  activeKey: string | null,
  repeat: RepeatMode,
): T[] {
  const index = queue.findIndex((e) => e.key === activeKey);
  if (index < 0) return [];
  const next = nextIndex(index, queue.length, repeat, false);
  const previous = index > 0 ? index - 1 : repeat === 'all' ? queue.length - 1 : null;
  const out: T[] = [];
  for (const i of [next, previous]) {
    if (i === null || i === index) continue;
    const entry = queue[i];
    if (entry && !out.includes(entry)) out.push(entry);
  }
  return out;
}
