// What a preloaded deck keeps of its stream, so that it can start from bytes already here.
// WebKit's media backend plays a waiting element silent for as long as it waited, so a
// preloaded element gets its stream attached again as it starts; from these bytes that
// takes a moment and no request, where the stream's own address would fetch it all again.
import type Hls from 'hls.js';

/** The most of a plain stream a deck keeps in memory; a longer one preloads on its element. */
export const HOLD_LIMIT_BYTES = 64 * 1024 * 1024;
/** The most of the HLS pieces a deck keeps until it starts (about 30 s of audio is fetched). */
export const HLS_HOLD_LIMIT_BYTES = 24 * 1024 * 1024;

/**
 * A plain stream fetched whole into a blob, within `limit` bytes: null when it is longer
 * (the fetch then stops at once). `progress` hears of every piece that arrives.
 */
export async function fetchWhole(
  fetchImpl: typeof fetch,
  link: string,
  signal: AbortSignal,
  progress: () => void,
  limit = HOLD_LIMIT_BYTES,
): Promise<Blob | null> {
  const response = await fetchImpl(link, { signal });
  if (!response.ok || !response.body) throw new Error(`HTTP ${response.status}`);
  const declared = Number(response.headers.get('content-length'));
  const reader = response.body.getReader();
  if (declared > limit) {
    await reader.cancel().catch(() => undefined);
    return null;
  }
  const pieces: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      await reader.cancel().catch(() => undefined);
      return null;
    }
    pieces.push(value);
    progress();
  }
  return new Blob(pieces as BlobPart[], { type: response.headers.get('content-type') ?? '' });
}

type LoaderClass = NonNullable<(typeof Hls)['DefaultConfig']['loader']>;
type AnyLoader = InstanceType<LoaderClass>;
type LoadArgs = Parameters<AnyLoader['load']>;

/** The HLS pieces (playlists, keys, segments) a preloaded deck fetched, each served once again. */
export interface HlsHold {
  /** The loader class for hls.js's `loader` setting. */
  loader: LoaderClass;
  /** From now on nothing more is kept: what is kept is served once, then let go. */
  stopKeeping(): void;
  /** Bytes kept now. */
  size(): number;
}

function sizeOf(data: unknown): number {
  if (typeof data === 'string') return data.length * 2;
  if (data instanceof ArrayBuffer) return data.byteLength;
  return 0;
}

export function createHlsHold(Base: LoaderClass, limit = HLS_HOLD_LIMIT_BYTES): HlsHold {
  const kept = new Map<string, { url: string; data: string | ArrayBuffer }>();
  let keeping = true;
  let total = 0;
  const keyOf = (context: LoadArgs[0]) => `${context.url} ${context.rangeStart ?? ''}-${context.rangeEnd ?? ''}`;

  class HeldLoader extends Base {
    override load(context: LoadArgs[0], config: LoadArgs[1], callbacks: LoadArgs[2]): void {
      const key = keyOf(context);
      const piece = kept.get(key);
      if (piece) {
        kept.delete(key);
        total -= sizeOf(piece.data);
        const stats = this.stats;
        const now = performance.now();
        stats.loading.start = stats.loading.first = stats.loading.end = now;
        stats.loaded = stats.total = sizeOf(piece.data);
        this.context = context;
        // Answered later, as a request is: hls.js expects no answer inside load().
        setTimeout(() => {
          if (!stats.aborted)
            callbacks.onSuccess({ url: piece.url, data: piece.data, code: 200 }, stats, context, null);
        }, 0);
        return;
      }
      if (!keeping) {
        super.load(context, config, callbacks);
        return;
      }
      const onSuccess = callbacks.onSuccess;
      super.load(context, config, {
        ...callbacks,
        onSuccess: (response, stats, ctx, details) => {
          const size = sizeOf(response.data);
          if (keeping && size > 0 && total + size <= limit) {
            kept.set(key, { url: response.url, data: response.data as string | ArrayBuffer });
            total += size;
          }
          onSuccess(response, stats, ctx, details);
        },
      });
    }
  }

  return {
    loader: HeldLoader as unknown as LoaderClass,
    stopKeeping() {
      keeping = false;
    },
    size: () => total,
  };
}
