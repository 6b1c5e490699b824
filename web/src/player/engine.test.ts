import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiNetworkError } from '../api/client';
import type { Session, Track } from '../api/types';
import type { ListeningTracker } from '../listening';
import { appStore, initialState, setAppState } from '../store';
import {
  createEngine,
  FROZEN_SECONDS,
  NEXT_SUFFIX,
  STALL_MS,
  type DeckOutputPort,
  type Engine,
  type EngineDeps,
} from './engine';
import { makeQueueEntries, type QueueSource } from './queue';
import { RELEASE_WAIT_MS } from './sources';
import { STORED_FILE_BROKEN, STORED_FILE_UNSUPPORTED } from './storedFailure';

/** An audio element as far as the engine reads and drives it; the test fires its events. */
class FakeMedia extends EventTarget {
  paused = true;
  seeking = false;
  ended = false;
  readyState = 0;
  duration = Number.NaN;
  /** Whether the page setting the time starts a seek, as a real element's does. */
  seeks = false;
  error: { code: number; message: string } | null = null;
  crossOrigin: string | null = null;
  preload = '';
  plays = 0;
  loads = 0;
  /** The name of the error the next play is refused with. */
  refusal: string | null = null;
  private source: string | null = null;
  private time = 0;

  get currentTime(): number {
    return this.time;
  }
  set currentTime(value: number) {
    this.time = value;
    if (this.seeks) this.seeking = true;
  }

  get src(): string {
    return this.source ?? '';
  }
  set src(value: string) {
    this.source = value;
  }
  hasAttribute(name: string): boolean {
    return name === 'src' && this.source !== null;
  }
  removeAttribute(name: string): void {
    if (name === 'src') this.source = null;
  }
  load(): void {
    this.loads += 1;
  }
  play(): Promise<void> {
    this.plays += 1;
    if (this.refusal) return Promise.reject(new DOMException('The operation is not supported.', this.refusal));
    this.paused = false;
    return Promise.resolve();
  }
  pause(): void {
    this.paused = true;
  }
  fire(name: string): void {
    this.dispatchEvent(new Event(name));
  }
  /** Ready with data at `at` seconds of a `duration`-second track, sounding. */
  sounding(duration: number, at: number): void {
    this.readyState = 4;
    this.duration = duration;
    this.currentTime = at;
    this.paused = false;
    this.fire('playing');
  }
}

const listening = () =>
  ({
    select: vi.fn(),
    updateTrack: vi.fn(),
    start: vi.fn(),
    sample: vi.fn(),
    pause: vi.fn(),
    reset: vi.fn(),
    finish: vi.fn(),
  }) as unknown as ListeningTracker;

function fakeOutput(routed = false): DeckOutputPort & { ramps: number[] } {
  const ramps: number[] = [];
  return {
    ramp: 1,
    routed,
    ramps,
    initialize: async () => undefined,
    resume: async () => undefined,
    reset() {},
    setRamp(value: number) {
      this.ramp = value;
      ramps.push(value);
    },
    apply() {},
    dispose() {},
  };
}

const session = { token: 't', user: { id: 'u1', username: 'u', displayName: 'U' } } as unknown as Session;
const tracks: Track[] = ['a', 'b', 'c'].map((id) => ({
  id,
  artist: 'X',
  title: id.toUpperCase(),
  streamUrl: `https://media.test/${id}.mp3`,
}));

let engine: Engine;
let medias: FakeMedia[];
let outputs: Map<FakeMedia, ReturnType<typeof fakeOutput>>;
/** New outputs route their element through the graph (a browser's). */
let routing: boolean;
let refreshTrackStream: ReturnType<typeof vi.fn>;
let resolvePlayableTrack: ReturnType<typeof vi.fn>;
let keys: string[];
let deps: EngineDeps;

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};
const current = () => engine.engineState().current;
const currentMedia = () => current().media as unknown as FakeMedia;
const deckOf = (key: string) => engine.engineState().decks.find((d) => d.key === key);
const active = () => appStore.getState().activeKey;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  medias = [];
  outputs = new Map();
  routing = false;
  refreshTrackStream = vi.fn(async (track: Track) => track);
  resolvePlayableTrack = vi.fn(async (track: Track) => track);
  deps = {
    createMedia: () => {
      const media = new FakeMedia();
      medias.push(media);
      return media as unknown as HTMLAudioElement;
    },
    createOutput: (media) => {
      const output = fakeOutput(routing);
      outputs.set(media as unknown as FakeMedia, output);
      return output;
    },
    createListening: listening,
    api: {} as EngineDeps['api'],
    tracks: {
      playableTrackFor: (track) => track,
      resolvePlayableTrack: resolvePlayableTrack as unknown as EngineDeps['tracks']['resolvePlayableTrack'],
      refreshTrackStream: refreshTrackStream as unknown as EngineDeps['tracks']['refreshTrackStream'],
    },
    loadHls: () => Promise.reject(new Error('no HLS here')),
    publishMetadata: () => undefined,
    setMediaPosition: () => undefined,
    apiBase: 'https://api.test/api',
    freshStreamToPlay: false,
  };
  engine = createEngine(deps);
  appStore.setState(initialState(), true);
  const queue = makeQueueEntries(tracks);
  keys = queue.map((e) => e.key);
  setAppState({ ready: true, session, queue, ordered: queue });
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the playback engine', () => {
  it('plays an entry on its own element and preloads the next one beside it', async () => {
    await engine.playKey(keys[0]);
    expect(active()).toBe(keys[0]);
    expect(currentMedia().src).toBe('https://media.test/a.mp3');
    expect(currentMedia().plays).toBe(1);
    expect(engine.audio).toBe(currentMedia());
    await vi.advanceTimersByTimeAsync(0);
    const preload = deckOf(keys[1])!;
    expect(preload.loaded).toBe(true);
    expect((preload.media as unknown as FakeMedia).plays).toBe(0);
  });

  it('hands the preloaded deck over on the next entry without loading it again', async () => {
    await engine.playKey(keys[0]);
    await vi.advanceTimersByTimeAsync(0);
    const preloaded = deckOf(keys[1])!.media;
    const loads = resolvePlayableTrack.mock.calls.length;
    const leaving = currentMedia();
    engine.next();
    await settle();
    expect(active()).toBe(keys[1]);
    expect(engine.audio).toBe(preloaded);
    expect((preloaded as unknown as FakeMedia).plays).toBe(1);
    expect(leaving.paused).toBe(true);
    expect(resolvePlayableTrack.mock.calls.length).toBe(loads);
  });

  it('retries a failing element once with a fresh stream, then skips to the next entry', async () => {
    await engine.playKey(keys[0]);
    currentMedia().error = { code: 4, message: 'decode' };
    currentMedia().fire('error');
    await settle();
    expect(active()).toBe(keys[0]);
    expect(refreshTrackStream.mock.calls.map((c) => c[2])).toEqual([false, true]);

    currentMedia().error = { code: 4, message: 'decode' };
    currentMedia().fire('error');
    await settle();
    expect(active()).toBe(keys[1]);
    expect(engine.engineState().failedTrackIds.has('a')).toBe(true);
    expect(appStore.getState().notice).toMatch(/^«A»: .*\. Переходим к следующему треку$/);
    expect(appStore.getState().notice?.endsWith(NEXT_SUFFIX)).toBe(true);
  });

  it('a failing last entry with nothing playable after it stops with the reason', async () => {
    await engine.playKey(keys[2]);
    for (let i = 0; i < 2; i += 1) {
      currentMedia().error = { code: 4, message: 'decode' };
      currentMedia().fire('error');
      await settle();
    }
    const s = appStore.getState();
    expect([s.activeKey, s.playing, s.buffering]).toEqual([keys[2], false, false]);
    expect(s.error).toMatch(/^«C»: .*\. Дальше в очереди нет доступных треков$/);
  });

  it.each([
    ['a silent stream is skipped once the stall limit passes', false, 1],
    ['a sounding stream stays', true, 0],
  ])('%s', async (_name, sounds, skipped) => {
    await engine.playKey(keys[0]);
    if (sounds) currentMedia().sounding(200, 0);
    await vi.advanceTimersByTimeAsync(STALL_MS - 1);
    expect(active()).toBe(keys[0]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(active()).toBe(keys[skipped]);
    if (skipped) expect(appStore.getState().notice).toMatch(/^«A»: .*Переходим к следующему треку$/);
  });

  it('restarts an element whose time stands still while it sounds, then skips the track if it stops again', async () => {
    await engine.playKey(keys[0]);
    const stuck = currentMedia();
    stuck.sounding(200, 12);
    // The first check reads the time; each further one that finds it unchanged counts.
    for (let i = 0; i < FROZEN_SECONDS; i += 1) engine.watchClock();
    expect(currentMedia()).toBe(stuck);
    engine.watchClock();
    await settle();
    const fresh = currentMedia();
    expect(fresh).not.toBe(stuck);
    expect([active(), fresh.src]).toEqual([keys[0], 'https://media.test/a.mp3']);
    expect(refreshTrackStream.mock.calls.at(-1)?.[2]).toBe(true);
    fresh.fire('loadedmetadata');
    await settle();
    expect([fresh.currentTime, fresh.plays]).toEqual([12, 1]);

    fresh.sounding(200, 12);
    for (let i = 0; i <= FROZEN_SECONDS; i += 1) engine.watchClock();
    await settle();
    expect(active()).toBe(keys[1]);
    expect(appStore.getState().notice).toMatch(/^«A»: .*\. Переходим к следующему треку$/);
  });

  it.each([
    ['a stream', 'server', 1],
    ['a stored copy', 'downloads', 2],
  ] as const)('%s: a time standing still is tried again, a media error only on a stream', async (_n, source, after) => {
    const queue = makeQueueEntries(tracks, source as QueueSource);
    setAppState({ queue, ordered: queue });
    const ks = queue.map((e) => e.key);
    await engine.playKey(ks[0]);
    const stuck = currentMedia();
    stuck.sounding(200, 12);
    for (let i = 0; i <= FROZEN_SECONDS; i += 1) engine.watchClock();
    await settle();
    expect([active(), currentMedia() === stuck]).toEqual([ks[0], false]);

    await engine.playKey(ks[1]);
    currentMedia().error = { code: 4, message: 'decode' };
    currentMedia().fire('error');
    await settle();
    expect(active()).toBe(ks[after]);
  });

  describe('a stored file', () => {
    const storedTracks: Track[] = ['a', 'b'].map((id) => ({
      id: `local:${id}`,
      artist: 'X',
      title: id.toUpperCase(),
      localId: id,
      streamUrl: `zvk-media://audio/${id}`,
      durationMs: 10_800_000,
    }));
    afterEach(() => vi.unstubAllGlobals());
    const playStored = async () => {
      const queue = makeQueueEntries(storedTracks, 'downloads');
      setAppState({ queue, ordered: queue });
      await engine.playKey(queue[0].key);
      return queue.map((e) => e.key);
    };

    it.each([
      ['whole, in a format the player cannot play', 'unsupported', STORED_FILE_UNSUPPORTED],
      ['missing or damaged', 'damaged', STORED_FILE_BROKEN],
    ])('that will not play, %s, is told so and skipped', async (_name, state, text) => {
      vi.stubGlobal('window', { desktop: { downloads: { fileState: async () => state } } });
      const ks = await playStored();
      currentMedia().error = { code: 4, message: 'MEDIA_ELEMENT_ERROR: Format error' };
      currentMedia().fire('error');
      await settle();
      expect(active()).toBe(ks[1]);
      expect(appStore.getState().notice).toBe(`«A»: ${text}${NEXT_SUFFIX}`);
    });

    it('is shown and sought within its measured length, whatever the element says', async () => {
      await playStored();
      expect(appStore.getState().duration).toBe(10_800);
      // Before its metadata the element knows no length at all: the seek is still made.
      engine.seek(5_400);
      expect(currentMedia().currentTime).toBe(5_400);
      currentMedia().sounding(1_560, 0);
      currentMedia().fire('durationchange');
      expect(appStore.getState().duration).toBe(10_800);
      engine.seek(10_260);
      expect(currentMedia().currentTime).toBe(10_260);
      engine.seek(20_000);
      expect(currentMedia().currentTime).toBe(10_800);
    });
  });

  it('gives an element that lost its data without saying so the stall limit', async () => {
    await engine.playKey(keys[0]);
    currentMedia().sounding(200, 12);
    currentMedia().readyState = 2;
    engine.watchClock();
    await vi.advanceTimersByTimeAsync(STALL_MS);
    await settle();
    expect(active()).toBe(keys[1]);
    expect(appStore.getState().notice).toMatch(/^«A»: .*\. Переходим к следующему треку$/);
  });

  it.each([
    ['a clock that moves', (m: FakeMedia) => (m.currentTime += 1)],
    ['a paused element', (m: FakeMedia) => m.pause()],
    ['an element waiting for data', (m: FakeMedia) => (m.readyState = 2)],
    ['an element at its end', (m: FakeMedia) => (m.ended = true)],
  ])('leaves %s alone', async (_name, each) => {
    await engine.playKey(keys[0]);
    const media = currentMedia();
    media.sounding(200, 12);
    for (let i = 0; i < 3 * FROZEN_SECONDS; i += 1) {
      each(media);
      engine.watchClock();
    }
    await settle();
    expect([active(), currentMedia()]).toEqual([keys[0], media]);
  });

  it.each([
    ['into its last seconds', 196],
    ['mid-track', 100],
  ])('a seek %s stays on the element', async (_name, target) => {
    await engine.playKey(keys[0]);
    const media = currentMedia();
    media.sounding(200, 10);
    engine.seek(target);
    await settle();
    expect(active()).toBe(keys[0]);
    expect(currentMedia()).toBe(media);
    expect(appStore.getState().position).toBe(target);
    expect(media.currentTime).toBe(target);
  });

  it('starting at a place, an element plays at once', async () => {
    const plays = [1, 1, 1];
    await engine.playKey(keys[0], 196);
    const media = currentMedia();
    media.seeks = true;
    // Ready to play before the page handles its metadata, as on a busy page.
    media.readyState = 4;
    media.fire('canplay');
    await settle();
    const seen = [media.plays];
    media.duration = 200;
    media.fire('loadedmetadata');
    await settle();
    seen.push(media.plays);
    expect(media.currentTime).toBe(196);
    media.seeking = false;
    media.fire('seeked');
    await settle();
    seen.push(media.plays);
    expect(seen).toEqual(plays);
  });

  it('starting at a place, the element sounds there, not from its first second', async () => {
    await engine.playKey(keys[0], 120);
    const media = currentMedia();
    media.seeks = true;
    media.duration = 200;
    media.readyState = 1;
    media.fire('loadedmetadata');
    media.readyState = 4;
    media.fire('canplay');
    await settle();
    expect([media.currentTime, media.plays]).toEqual([120, 0]);
    media.seeking = false;
    media.fire('seeked');
    await settle();
    expect(media.plays).toBe(1);
  });

  it('plays on after a seek where time moves without "playing" (ready state 2): no stall, listened, crossfaded', async () => {
    setAppState((s) => ({ settings: { ...s.settings, crossfade: true } }));
    engine.startCrossfadeTicks();
    await engine.playKey(keys[0]);
    await vi.advanceTimersByTimeAsync(0);
    const incoming = deckOf(keys[1])!;
    (incoming.media as unknown as FakeMedia).readyState = 4;
    (incoming.media as unknown as FakeMedia).fire('canplay');
    const media = currentMedia();
    const tracker = vi.mocked(current().listening);
    media.sounding(200, 10);
    engine.seek(120);
    // What WebKit does: the seek waits for data, then the time moves at ready state 2 alone.
    media.seeking = true;
    media.readyState = 1;
    media.fire('seeking');
    media.fire('waiting');
    media.seeking = false;
    media.readyState = 2;
    media.fire('seeked');
    media.fire('timeupdate');
    tracker.start.mockClear();
    tracker.sample.mockClear();
    for (let tick = 1; currentMedia() === media && tick < 400; tick += 1) {
      media.currentTime += 0.25;
      media.fire('timeupdate');
      if (tick % 4 === 0) {
        engine.watchClock();
        engine.sampleListening();
      }
      await vi.advanceTimersByTimeAsync(250);
      expect(appStore.getState().notice, `at ${media.currentTime} s`).toBeNull();
    }
    expect(media.currentTime).toBeGreaterThan(120 + STALL_MS / 1000);
    expect(appStore.getState()).toMatchObject({ notice: null, error: null });
    expect(tracker.start).toHaveBeenCalledTimes(1);
    expect(tracker.sample.mock.calls.every(([, counting]) => counting === true)).toBe(true);
    // The fade into the next track began in the last seconds.
    expect(media.currentTime).toBeGreaterThan(195);
    expect(engine.engineState().crossfade?.incoming).toBe(incoming);
    expect(active()).toBe(keys[1]);
  });

  it.each([
    ['a stream that cannot be loaded is tried once more with a fresh link', 'NotSupportedError', 'server', 0],
    ['a stored copy that cannot be loaded is skipped', 'NotSupportedError', 'downloads', 1],
    ['a play the browser refuses is skipped', 'NotAllowedError', 'server', 1],
  ] as const)('%s', async (_n, refusal, source, after) => {
    const queue = makeQueueEntries(tracks, source as QueueSource);
    setAppState({ queue, ordered: queue });
    const ks = queue.map((e) => e.key);
    await engine.playKey(ks[0]);
    currentMedia().refusal = refusal;
    currentMedia().pause();
    currentMedia().fire('canplay');
    await settle();
    expect(active()).toBe(ks[after]);
    if (after === 0) expect(refreshTrackStream.mock.calls.at(-1)?.[2]).toBe(true);
  });

  it('a stream that cannot be loaded while the service is out of reach ends in the no-connection text', async () => {
    await engine.playKey(keys[0]);
    refreshTrackStream.mockRejectedValueOnce(new ApiNetworkError());
    currentMedia().refusal = 'NotSupportedError';
    currentMedia().pause();
    currentMedia().fire('canplay');
    await settle();
    expect(active()).toBe(keys[1]);
    expect(appStore.getState().notice).toBe(
      '«A»: Не удалось загрузить трек: проверьте подключение к интернету. Переходим к следующему треку',
    );
  });

  it('a crossfade starts near the end only when it was armed while more than its length remained', async () => {
    setAppState((s) => ({ settings: { ...s.settings, crossfade: true } }));
    engine.startCrossfadeTicks();
    await engine.playKey(keys[0]);
    await vi.advanceTimersByTimeAsync(0);
    const outgoing = current();
    const incoming = deckOf(keys[1])!;
    (incoming.media as unknown as FakeMedia).readyState = 4;

    // Seen first inside the last four seconds: never armed, no fade.
    currentMedia().sounding(200, 196.1);
    await vi.advanceTimersByTimeAsync(100);
    expect(engine.engineState().crossfade).toBeNull();

    engine.seek(100);
    await vi.advanceTimersByTimeAsync(50);
    expect(engine.engineState().crossfadeArmed).toBe(true);
    currentMedia().currentTime = 196.1;
    await vi.advanceTimersByTimeAsync(50);
    const fade = engine.engineState().crossfade;
    expect(fade?.incoming).toBe(incoming);
    expect(fade?.outgoing).toBe(outgoing);
    expect(current()).toBe(incoming);
    expect(active()).toBe(keys[1]);
    expect((incoming.media as unknown as FakeMedia).plays).toBe(1);
    expect(outputs.get(incoming.media as unknown as FakeMedia)?.ramp).toBe(0);
  });

  // WebKit hangs the page when an element is let go while it hands its new stream's tracks over.
  it.each([
    ['learns its metadata', (media: FakeMedia) => media.fire('loadedmetadata')],
    [
      'fails',
      (media: FakeMedia) => {
        media.error = { code: 4, message: 'decode' };
        media.fire('error');
      },
    ],
    ['has had its time', () => vi.advanceTimersByTime(1)],
  ])('a deck let go before its element has metadata keeps the stream until the element %s', async (_, answer) => {
    await engine.playKey(keys[0]);
    await vi.advanceTimersByTimeAsync(0);
    currentMedia().sounding(200, 10);
    const playing = currentMedia();
    const young = deckOf(keys[1])!.media as unknown as FakeMedia;
    expect(young.hasAttribute('src')).toBe(true);
    const loads = young.loads;
    engine.resetAllDecks();
    // The element with its metadata goes at once.
    expect(playing.hasAttribute('src')).toBe(false);
    expect(young.hasAttribute('src')).toBe(true);
    expect(young.loads).toBe(loads);
    vi.advanceTimersByTime(RELEASE_WAIT_MS - 1);
    expect(young.hasAttribute('src')).toBe(true);
    answer(young);
    expect(young.hasAttribute('src')).toBe(false);
    expect(young.loads).toBe(loads + 1);
  });
});

describe('a preload on a media backend that needs a fresh stream to play', () => {
  let fetched: string[];
  /** Each fetch answers with the bytes given in `answer` once `release` is called. */
  let release: () => void;

  function bodyOf(bytes: number, gate: Promise<void>): ReadableStream<Uint8Array> {
    return new ReadableStream({
      async pull(controller) {
        await gate;
        controller.enqueue(new Uint8Array(bytes));
        controller.close();
      },
    });
  }

  beforeEach(() => {
    fetched = [];
    let open!: () => void;
    const gate = new Promise<void>((r) => (open = r));
    release = open;
    const fetchImpl = vi.fn(async (input: RequestInfo | URL) => {
      fetched.push(String(input));
      return new Response(bodyOf(1000, gate), { headers: { 'content-type': 'audio/mpeg', 'content-length': '1000' } });
    });
    engine = createEngine({ ...deps, freshStreamToPlay: true, fetch: fetchImpl as unknown as typeof fetch });
  });

  it('keeps the next track it fetched and starts from those bytes, with no request at the skip', async () => {
    await engine.playKey(keys[0]);
    expect(currentMedia().src).toBe('https://media.test/a.mp3');
    release();
    await vi.advanceTimersByTimeAsync(0);
    const preload = deckOf(keys[1])!;
    const media = preload.media as unknown as FakeMedia;
    expect(fetched).toEqual(['https://media.test/b.mp3']);
    expect(media.src).toMatch(/^blob:/);
    expect(preload.loaded).toBe(true);
    media.readyState = 4;
    media.fire('canplay');
    const loads = media.loads;

    engine.next();
    await settle();
    expect(engine.audio).toBe(media);
    // Attached again from the kept bytes: the element loads once more, the network not at all.
    expect(media.loads).toBe(loads + 1);
    expect(media.src).toMatch(/^blob:/);
    expect(media.plays).toBe(1);
    expect(fetched.filter((url) => url.endsWith('/b.mp3'))).toHaveLength(1);
  });

  it('keeps the bytes of a preload let go before its element has metadata until the element lets go', async () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    await engine.playKey(keys[0]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    const media = deckOf(keys[1])!.media as unknown as FakeMedia;
    const kept = media.src;
    expect(kept).toMatch(/^blob:/);
    engine.resetAllDecks();
    expect(revoke).not.toHaveBeenCalledWith(kept);
    expect(media.src).toBe(kept);
    media.fire('loadedmetadata');
    expect(media.hasAttribute('src')).toBe(false);
    expect(revoke).toHaveBeenCalledWith(kept);
  });

  it('plays a preload made current before its bytes arrived from its own address', async () => {
    await engine.playKey(keys[0]);
    await vi.advanceTimersByTimeAsync(0);
    const preload = deckOf(keys[1])!;
    const media = preload.media as unknown as FakeMedia;
    expect(preload.loaded).toBe(false);
    engine.next();
    await settle();
    expect(engine.audio).toBe(media);
    expect(media.src).toBe('https://media.test/b.mp3');
    expect(media.plays).toBe(1);
    // The fetch that was cut short never puts its bytes in afterwards.
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(media.src).toBe('https://media.test/b.mp3');
  });

  it('leaves a deck routed through the audio graph on its address, kept or not', async () => {
    routing = true;
    await engine.playKey(keys[0]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetched).toEqual([]);
    expect(deckOf(keys[1])!.media.src).toBe('https://media.test/b.mp3');
  });

  it('starts a kept deck routed since from its address', async () => {
    await engine.playKey(keys[0]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    const preload = deckOf(keys[1])!;
    const media = preload.media as unknown as FakeMedia;
    expect(media.src).toMatch(/^blob:/);
    media.readyState = 4;
    media.fire('canplay');
    // The equaliser was switched on meanwhile: the deck's element goes through the graph.
    Object.assign(outputs.get(media)!, { routed: true });
    engine.next();
    await settle();
    expect(media.src).toBe('https://media.test/b.mp3');
    expect(preload.held).toBeNull();
    expect(media.plays).toBe(1);
  });

  it('reads a stored copy from its file again instead of keeping it', async () => {
    const stored = makeQueueEntries(
      tracks.map((t) => ({ ...t, streamUrl: `zvk-media://audio/${t.id}` })),
      'downloads' as QueueSource,
    );
    setAppState({ queue: stored, ordered: stored });
    await engine.playKey(stored[0].key);
    await vi.advanceTimersByTimeAsync(0);
    expect(fetched).toEqual([]);
    expect(deckOf(stored[1].key)!.media.src).toBe('zvk-media://audio/b');
  });
});
