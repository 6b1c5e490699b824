// The play queue in web storage, compact enough for thousands of entries within the
// origin's few megabytes: the queue and its unshuffled order under one key, each track
// once, its member names once per shape of track instead of once per track.

export const QUEUE_FORMAT = 2;

interface Entry {
  key: string;
  track: unknown;
  [extra: string]: unknown;
}

type StoredEntry = [key: string, track: number, rest?: Record<string, unknown>];

export interface StoredQueue {
  format: typeof QUEUE_FORMAT;
  /** Member names of each shape of track. */
  shapes: string[][];
  /** Each track once: its shape, then its values in the shape's order. */
  tracks: unknown[][];
  queue: StoredEntry[];
  /** The unshuffled order: a queue entry by its place, or an entry of its own. */
  ordered: Array<number | StoredEntry>;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

export function encodeQueue(queue: Entry[], ordered: Entry[]): StoredQueue {
  const shapes: string[][] = [];
  const shapeIndex = new Map<string, number>();
  const tracks: unknown[][] = [];
  const trackIndex = new Map<unknown, number>();

  const trackOf = (track: unknown): number => {
    let index = trackIndex.get(track);
    if (index !== undefined) return index;
    const record = isRecord(track) ? track : {};
    const names = Object.keys(record);
    const shapeKey = names.join('\u0000');
    let shape = shapeIndex.get(shapeKey);
    if (shape === undefined) {
      shape = shapes.push(names) - 1;
      shapeIndex.set(shapeKey, shape);
    }
    index = tracks.push([shape, ...names.map((name) => record[name])]) - 1;
    trackIndex.set(track, index);
    return index;
  };
  const entryOf = (entry: Entry): StoredEntry => {
    const { key, track, ...rest } = entry;
    const index = trackOf(track);
    return Object.keys(rest).length > 0 ? [key, index, rest] : [key, index];
  };

  const places = new Map<Entry, number>();
  const stored = queue.map((entry, place) => {
    places.set(entry, place);
    return entryOf(entry);
  });
  return {
    format: QUEUE_FORMAT,
    shapes,
    tracks,
    queue: stored,
    ordered: ordered.map((entry) => places.get(entry) ?? entryOf(entry)),
  };
}

/** The queue and order kept by `encodeQueue`; null when the value is not one. */
export function decodeQueue(value: unknown): { queue: Entry[]; ordered: Entry[] } | null {
  if (!isRecord(value) || value.format !== QUEUE_FORMAT) return null;
  const { shapes, tracks, queue, ordered } = value as unknown as StoredQueue;
  if (![shapes, tracks, queue, ordered].every(Array.isArray)) return null;
  const built = tracks.map((row) => {
    const names = Array.isArray(row) ? shapes[Number(row[0])] : undefined;
    if (!Array.isArray(names)) return null;
    const track: Record<string, unknown> = {};
    names.forEach((name, i) => (track[name] = row[i + 1]));
    return track;
  });
  const entryOf = (stored: unknown): Entry | null => {
    if (!Array.isArray(stored) || typeof stored[0] !== 'string') return null;
    const track = built[Number(stored[1])];
    if (!track) return null;
    return { key: stored[0], track, ...(isRecord(stored[2]) ? stored[2] : {}) };
  };
  const entries = queue.map(entryOf);
  if (entries.some((entry) => entry === null)) return null;
  const order = ordered.map((item) => (typeof item === 'number' ? (entries[item] ?? null) : entryOf(item)));
  if (order.some((entry) => entry === null)) return null;
  return { queue: entries as Entry[], ordered: order as Entry[] };
}

/**
 * JSON text whose characters beyond Latin-1 are written as escapes: WebKit counts a text
 * with any such character at two bytes a character against the quota, one byte otherwise.
 */
export function compactJson(value: unknown): string {
  return JSON.stringify(value).replace(
    /[\u0100-\uffff]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`,
  );
}
