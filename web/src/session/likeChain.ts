// The like switch of each track as a chain: the heart follows the listener's latest click
// at once, the service gets one request at a time per track, in click order, and clicks
// made while a request runs collapse into the one intent that follows it.
import { ApiError } from '../api/client';
import type { Track } from '../api/types';

export interface LikeChainDeps {
  like(id: string): Promise<unknown>;
  unlike(id: string): Promise<unknown>;
  liked(): Track[];
  setLiked(list: Track[]): void;
  /** False once the account the chain began under is gone: its answers are dropped. */
  current(owner: unknown): boolean;
  owner(): unknown;
  /** The service holds the last intent: tell the listener, keep the cache, refresh the list. */
  settled(liked: boolean): void;
}

interface Waiter {
  resolve(): void;
  reject(error: unknown): void;
}

interface Intent {
  owner: unknown;
  track: Track;
  /** What the listener asked for last. */
  wanted: boolean;
  /** What the service holds, as far as its answers tell. */
  held: boolean;
  /** The row as it stood before the first click, to be put back when nothing reached the service. */
  before: { track: Track; index: number } | null;
  running: boolean;
  waiters: Waiter[];
}

/** A list read: its answer is laid under every intent newer than the read. */
export interface LikedRead {
  overlay(list: Track[]): Track[];
  end(): void;
}

/** The list with the track in it (first) or out of it; a row already right stays where it is. */
export function placeLiked(list: Track[], track: Track, liked: boolean): Track[] {
  const index = list.findIndex((item) => item.id === track.id);
  if (liked) return index >= 0 ? list : [track, ...list];
  return index >= 0 ? list.filter((item) => item.id !== track.id) : list;
}

/** A like of a liked track, or an unlike of one not liked, leaves the wanted state. */
export function reachedAnyway(error: unknown, liked: boolean): boolean {
  if (!(error instanceof ApiError)) return false;
  return liked ? error.status === 409 : error.status === 404;
}

export function createLikeChain(deps: LikeChainDeps) {
  const intents = new Map<string, Intent>();
  // Tracks whose last request ended while a list read was open, with what the service holds.
  const ended = new Map<string, { at: number; owner: unknown; track: Track; liked: boolean }>();
  let clock = 0;
  let openReads = 0;

  function finish(id: string, intent: Intent, failure: unknown): void {
    intents.delete(id);
    const waiters = intent.waiters;
    const last = waiters.pop();
    for (const waiter of waiters) waiter.resolve();
    if (!deps.current(intent.owner)) {
      last?.resolve();
      return;
    }
    clock += 1;
    if (openReads > 0) ended.set(id, { at: clock, owner: intent.owner, track: intent.track, liked: intent.held });
    if (failure === undefined) {
      deps.settled(intent.held);
      last?.resolve();
      return;
    }
    // The row shows what the service holds; untouched, it goes back where it was.
    const rest = deps.liked().filter((item) => item.id !== id);
    if (intent.held && intent.before) {
      const restored = [...rest];
      restored.splice(Math.min(intent.before.index, restored.length), 0, intent.before.track);
      deps.setLiked(restored);
    } else {
      deps.setLiked(placeLiked(rest, intent.track, intent.held));
    }
    last?.reject(failure);
  }

  async function run(id: string, intent: Intent): Promise<void> {
    intent.running = true;
    let failure: unknown = undefined;
    while (intent.wanted !== intent.held) {
      const target = intent.wanted;
      try {
        await (target ? deps.like(id) : deps.unlike(id));
        intent.held = target;
      } catch (error) {
        if (reachedAnyway(error, target)) intent.held = target;
        else failure = error;
      }
      if (failure !== undefined || !deps.current(intent.owner)) break;
    }
    intent.running = false;
    finish(id, intent, failure);
  }

  /** Flips the track's heart; resolves once the service holds the intent (earlier clicks at once). */
  function toggle(track: Track): Promise<void> {
    const id = track.id;
    let intent = intents.get(id);
    if (!intent) {
      const list = deps.liked();
      const index = list.findIndex((item) => item.id === id);
      const held = index >= 0;
      intent = {
        owner: deps.owner(),
        track,
        wanted: held,
        held,
        before: held ? { track: list[index], index } : null,
        running: false,
        waiters: [],
      };
      intents.set(id, intent);
    }
    intent.wanted = !intent.wanted;
    intent.track = track;
    clock += 1;
    deps.setLiked(placeLiked(deps.liked(), track, intent.wanted));
    const done = new Promise<void>((resolve, reject) => intent.waiters.push({ resolve, reject }));
    if (!intent.running) void run(id, intent);
    return done;
  }

  function beginRead(): LikedRead {
    const start = clock;
    let open = true;
    openReads += 1;
    return {
      overlay(list) {
        let out = list;
        for (const intent of intents.values()) {
          if (deps.current(intent.owner)) out = placeLiked(out, intent.track, intent.wanted);
        }
        for (const [id, mark] of ended) {
          if (mark.at > start && !intents.has(id) && deps.current(mark.owner))
            out = placeLiked(out, mark.track, mark.liked);
        }
        return out;
      },
      end() {
        if (!open) return;
        open = false;
        openReads -= 1;
        if (openReads === 0) ended.clear();
      },
    };
  }

  /** The intent still on its way for a track, if any. */
  function pendingIntent(id: string): boolean | undefined {
    return intents.get(id)?.wanted;
  }

  return { toggle, beginRead, pendingIntent };
}

export type LikeChain = ReturnType<typeof createLikeChain>;
