// The copies of the listener's values that older programs read. Older programs kept every
// value in web storage under one prefix; this one keeps them with the native side and leaves
// those copies where they are, for a program the listener goes back to. At start, a copy that
// an older program changed since it was last taken over or mirrored holds the later change and
// is taken over; at quit the copies are brought up to date. The formats and their rules are in
// docs/stored-data.md.
import type { QueueChange } from '../frame/keptQueue';
import type { QueueParts } from './queueSaving';
import { compactJson, decodeQueue, encodeQueue, latin1Json } from './queueStorage';

export const STORAGE_PREFIX = 'zvk.web.providers.';

/** The format of the stored data this program writes (docs/stored-data.md). */
const STORED_FORMAT = 4;

/**
 * What each copy held when it was last taken over or mirrored, and the format that did it.
 * Outside the prefix: older programs neither read it nor take it over.
 */
const HANDOVER_KEY = 'zvk.web.handover';

/** The kept value naming the highest format that has written the native side's values. */
const FORMAT_KEY = 'format';

/** The queue's copy stands under these three keys and counts as one. */
const QUEUE_KEYS = ['queue', 'ordered', 'activeKey'] as const;
const QUEUE_COPY = 'queue';

// Older programs read the queue as two plain lists, the ones before the compact form only so;
// a long queue takes the compact form, which the plain lists would not fit beside the library.
const PLAIN_QUEUE_LIMIT = 512 * 1024;

type Entry = QueueParts['queue'][number];

interface Handover {
  format: number;
  copies: Record<string, string>;
}

/**
 * A text's length and two 32-bit FNV-1a hashes with different seeds: a copy an older program
 * rewrote is told from the one recorded without keeping a second copy of it.
 */
function fingerprint(text: string): string {
  let a = 0x811c9dc5;
  let b = 0x9747b28c;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193);
    b = Math.imul(b ^ c, 0x5bd1e995);
    b ^= b >>> 15;
  }
  return `${text.length}.${(a >>> 0).toString(36)}.${(b >>> 0).toString(36)}`;
}

// A copy's fingerprint: its one text, or its keys' texts together (null for a key not there).
const printOf = (texts: Array<string | null>) =>
  fingerprint(texts.length === 1 ? (texts[0] ?? '') : JSON.stringify(texts));

function readHandover(storage: Storage): Handover {
  try {
    const value: unknown = JSON.parse(storage.getItem(HANDOVER_KEY) ?? 'null');
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      const { format, copies } = value as Partial<Handover>;
      if (copies !== null && typeof copies === 'object' && !Array.isArray(copies)) {
        return { format: typeof format === 'number' ? format : 0, copies: { ...copies } };
      }
    }
  } catch {
    // Unreadable: every copy counts as changed, and the later one is the copy.
  }
  return { format: 0, copies: {} };
}

function writeHandover(storage: Storage, handover: Handover): void {
  try {
    storage.setItem(
      HANDOVER_KEY,
      JSON.stringify({ format: Math.max(handover.format, STORED_FORMAT), copies: handover.copies }),
    );
  } catch {
    // The next start takes the same copies over again, which changes nothing.
  }
}

const parse = (text: string | null): unknown => {
  try {
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
};

function queueTexts(storage: Storage): Array<string | null> {
  return QUEUE_KEYS.map((key) => storage.getItem(STORAGE_PREFIX + key));
}

/** The queue as web storage holds it: the compact form, or the two plain lists of older programs. */
export function readQueueCopy(storage: Storage | null): QueueParts {
  try {
    const [queueText, orderedText, activeText] = storage ? queueTexts(storage) : [null, null, null];
    const stored = parse(queueText);
    const compact = decodeQueue(stored);
    const queue = compact?.queue ?? (Array.isArray(stored) ? (stored as Entry[]) : []);
    const ordered = parse(orderedText);
    const activeKey = parse(activeText);
    return {
      queue,
      ordered: compact?.ordered ?? (Array.isArray(ordered) ? (ordered as Entry[]) : queue),
      activeKey: typeof activeKey === 'string' ? activeKey : null,
    };
  } catch {
    return { queue: [], ordered: [], activeKey: null };
  }
}

// Unsent listening events: an append-only list with ids the service takes once, so both
// copies' events are kept rather than one copy's.
const isEventList = (key: string) => key.startsWith('listening.');

function joinEvents(kept: unknown, copy: unknown): unknown {
  if (!Array.isArray(kept) || !Array.isArray(copy)) return copy;
  const ids = new Set(kept.map((event: { id?: unknown }) => event?.id));
  return [...kept, ...copy.filter((event: { id?: unknown }) => !ids.has(event?.id))];
}

interface TakeOverDeps {
  storage: Storage;
  /** The native side's values as JSON text by key; values taken over are set here too. */
  kept: Map<string, string>;
  keep: (key: string, value: unknown) => Promise<unknown>;
  /** The native side's queue keeper; without one the queue stays in web storage. */
  keepQueue: ((change: QueueChange) => Promise<unknown>) | null;
  /** Web storage keys that live only there (the session record). */
  ownKeys: ReadonlySet<string>;
}

/**
 * Takes over every copy an older program changed since it was last taken over or mirrored (or
 * that was never taken over): that change is the later one. Copies stay for older programs.
 * Answers the queue to start with when its copy is the later one, else null.
 */
export function takeOverOlderCopies(deps: TakeOverDeps): QueueParts | null {
  const { storage, kept, keep } = deps;
  const handover = readHandover(storage);
  const taken: Array<Promise<[string, string] | null>> = [];
  const takeOver = (name: string, texts: Array<string | null>, work: () => Promise<unknown>) =>
    taken.push(
      work().then(
        () => [name, printOf(texts)] as [string, string],
        // Refused: tried again at the next start.
        () => null,
      ),
    );

  const names: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const name = storage.key(i);
    if (!name?.startsWith(STORAGE_PREFIX)) continue;
    const key = name.slice(STORAGE_PREFIX.length);
    if (!deps.ownKeys.has(key) && !(QUEUE_KEYS as readonly string[]).includes(key)) names.push(key);
  }
  for (const key of names) {
    const text = storage.getItem(STORAGE_PREFIX + key);
    if (text === null || handover.copies[key] === printOf([text])) continue;
    const copy = parse(text);
    if (copy === null) continue;
    const keptText = kept.get(key);
    const value = isEventList(key) && keptText !== undefined ? joinEvents(parse(keptText), copy) : copy;
    const json = JSON.stringify(value);
    kept.set(key, json);
    takeOver(key, [text], () =>
      keep(key, value).catch((error: unknown) => {
        // Not kept there: the copy stays the only one, and is neither mirrored nor recorded.
        if (kept.get(key) === json) {
          if (keptText === undefined) kept.delete(key);
          else kept.set(key, keptText);
        }
        throw error;
      }),
    );
  }

  let startQueue: QueueParts | null = null;
  const texts = queueTexts(storage);
  const { keepQueue } = deps;
  if (keepQueue && texts.some((text) => text !== null) && handover.copies[QUEUE_COPY] !== printOf(texts)) {
    startQueue = readQueueCopy(storage);
    const { queue, ordered, activeKey } = startQueue;
    takeOver(QUEUE_COPY, texts, () => keepQueue({ queue: encodeQueue(queue, ordered), activeKey }));
  }

  const format = Number(parse(kept.get(FORMAT_KEY) ?? null)) || 0;
  if (format < STORED_FORMAT) {
    kept.set(FORMAT_KEY, String(STORED_FORMAT));
    void keep(FORMAT_KEY, STORED_FORMAT).catch(() => undefined);
  }

  if (taken.length > 0) {
    void Promise.all(taken).then((done) => {
      const now = readHandover(storage);
      for (const item of done) if (item) now.copies[item[0]] = item[1];
      writeHandover(storage, now);
    });
  }
  return startQueue;
}

interface MirrorDeps {
  storage: Storage;
  kept: Map<string, string>;
  /** The queue now, when the native side keeps it. */
  queue: QueueParts | null;
}

/**
 * Brings the copies older programs read up to date with the values kept now, in the form they
 * write them, the smallest first so a full storage leaves out only the largest; each copy
 * written is recorded, so the next start knows it holds nothing later. Runs as the program
 * quits: web storage grows with every write for as long as it runs.
 */
export function mirrorForOlderPrograms(deps: MirrorDeps): void {
  const { storage, kept } = deps;
  const handover = readHandover(storage);

  // Each copy: its keys, and each key's text (null: none).
  const copies: Array<{ name: string; keys: readonly string[]; texts: Array<string | null> }> = [];
  for (const [key, json] of kept) {
    if (key !== FORMAT_KEY) copies.push({ name: key, keys: [key], texts: [latin1Json(json)] });
  }
  if (deps.queue) {
    const { queue, ordered, activeKey } = deps.queue;
    const plain = compactJson(queue);
    copies.push({
      name: QUEUE_COPY,
      keys: QUEUE_KEYS,
      texts:
        plain.length <= PLAIN_QUEUE_LIMIT
          ? [plain, compactJson(ordered), JSON.stringify(activeKey)]
          : [compactJson(encodeQueue(queue, ordered)), null, JSON.stringify(activeKey)],
    });
  }
  const size = (texts: Array<string | null>) => texts.reduce((sum, text) => sum + (text?.length ?? 0), 0);
  copies.sort((a, b) => size(a.texts) - size(b.texts));

  for (const { name, keys, texts } of copies) {
    if (handover.copies[name] === printOf(texts)) continue;
    try {
      keys.forEach((key, i) => {
        const text = texts[i];
        if (text === null) storage.removeItem(STORAGE_PREFIX + key);
        else storage.setItem(STORAGE_PREFIX + key, text);
      });
    } catch {
      // Full: older programs read what is there, which holds nothing later than the value kept.
    }
    handover.copies[name] = printOf(keys.map((key) => storage.getItem(STORAGE_PREFIX + key)));
  }
  // A value the listener removed here, whose copy was taken over or mirrored.
  for (const name of Object.keys(handover.copies)) {
    if (name === QUEUE_COPY || kept.has(name)) continue;
    try {
      storage.removeItem(STORAGE_PREFIX + name);
      delete handover.copies[name];
    } catch {
      // Tried again at the next quit.
    }
  }
  writeHandover(storage, handover);
}
