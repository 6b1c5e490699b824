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
  /**
   * Each track once: its shape, a mask of the members equal to the previous track of that
   * shape (left out), a mask of the texts written with the track's own id, artist and
   * title as marks, then the values of the other members in the shape's order.
   */
  tracks: unknown[][];
  queue: StoredEntry[];
  /** The unshuffled order: a queue entry by its place, or an entry of its own. */
  ordered: Array<number | StoredEntry>;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// Marks for the track's own id, artist and title inside its other texts (stream and cover
// addresses hold the id, the search text holds artist and title).
const MARKED = ['id', 'artist', 'title'] as const;
const MARKS = ['\u0001', '\u0002', '\u0003'];
const MASK_BITS = 52;
const bit = (i: number) => 2 ** i;
const hasBit = (mask: number, i: number) => Math.floor(mask / bit(i)) % 2 === 1;

function marked(value: unknown, own: string[]): string | null {
  if (typeof value !== 'string' || [value, ...own].some((text) => MARKS.some((m) => text.includes(m)))) return null;
  let text = value;
  own.forEach((part, i) => {
    if (part) text = text.split(part).join(MARKS[i]);
  });
  return text === value ? null : text;
}

const ownParts = (record: Record<string, unknown>) =>
  MARKED.map((name) => (typeof record[name] === 'string' ? (record[name] as string) : ''));

export function encodeQueue(queue: Entry[], ordered: Entry[]): StoredQueue {
  const shapes: string[][] = [];
  const shapeIndex = new Map<string, number>();
  const previous: unknown[][] = [];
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
    const own = ownParts(record);
    let same = 0;
    let marks = 0;
    const values: unknown[] = [];
    const written = names.map((name, i) => {
      const text = (MARKED as readonly string[]).includes(name) ? null : marked(record[name], own);
      if (text !== null && i < MASK_BITS) marks += bit(i);
      return text ?? record[name];
    });
    written.forEach((value, i) => {
      const before = previous[shape]?.[i];
      if (i < MASK_BITS && previous[shape] && JSON.stringify(before) === JSON.stringify(value)) same += bit(i);
      else values.push(value);
    });
    previous[shape] = written;
    index = tracks.push([shape, same, marks, ...values]) - 1;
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

function decodeTracks(shapes: unknown[], tracks: unknown[]): Array<Record<string, unknown> | null> {
  const previous: unknown[][] = [];
  return tracks.map((row) => {
    if (!Array.isArray(row)) return null;
    const [shape, same, marks] = row.map(Number);
    const names = shapes[shape];
    if (!Array.isArray(names) || !Number.isFinite(same) || !Number.isFinite(marks)) return null;
    let next = 3;
    const written = names.map((_, i) => (i < MASK_BITS && hasBit(same, i) ? previous[shape]?.[i] : row[next++]));
    previous[shape] = written;
    const track: Record<string, unknown> = {};
    names.forEach((name: string, i) => (track[name] = written[i]));
    const own = ownParts(track);
    names.forEach((name: string, i) => {
      if (i >= MASK_BITS || !hasBit(marks, i) || typeof written[i] !== 'string') return;
      let text = written[i] as string;
      MARKS.forEach((mark, m) => (text = text.split(mark).join(own[m])));
      track[name] = text;
    });
    return track;
  });
}

/** The queue and order kept by `encodeQueue`; null when the value is not one. */
export function decodeQueue(value: unknown): { queue: Entry[]; ordered: Entry[] } | null {
  if (!isRecord(value) || value.format !== QUEUE_FORMAT) return null;
  const { shapes, tracks, queue, ordered } = value as unknown as StoredQueue;
  if (![shapes, tracks, queue, ordered].every(Array.isArray)) return null;
  const built = decodeTracks(shapes, tracks);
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
export function latin1Json(text: string): string {
  return text.replace(/[\u0100-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

/** The value's JSON text as `latin1Json` writes it. */
export function compactJson(value: unknown): string {
  return latin1Json(JSON.stringify(value));
}
