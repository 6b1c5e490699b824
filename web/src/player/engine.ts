// The playback engine: three decks (current, and the neighbours preloaded around it),
// error recovery, crossfades and the transport operations; a deck's stream comes from
// `sources.ts`. `createEngine` takes what it plays through; the page runs one engine made
// at start-up.
import * as serviceApi from '../api/endpoints';
import type { Track } from '../api/types';
import { API_BASE } from '../frame/env';
import { createDeckListening, type ListeningTracker, type Snapshot } from '../listening';
import { isProfileIncomplete } from '../search-model';
import { isStoredTrack, playableTrackFor, refreshTrackStream, resolvePlayableTrack } from '../session/tracks';
import { appStore, setAppState, showNotice, type AppState } from '../store';
import { canStartCrossfade, crossfadeStep, incomingRamp, outgoingRamp } from './crossfade';
import { playbackErrorMessage, redactError } from './errors';
import { endedEarly, noteBrokenStoredTrack, STORED_FILE_ENDED_EARLY, storedFailureText } from './storedFailure';
import { trackLength } from './length';
import { publishMetadata, setMediaPosition } from './media';
import { DeckOutput, type OutputSettings } from './output';
import { neighbourEntries, nextIndex, nextPlayableKey, type PlayerEntry } from './queue';
import { createSources, releaseMedia, STAGE_START, type Loading, type SourceDeck, type SourceDeps } from './sources';

export const STALL_MS = 30_000;
// A sounding element whose time stands still this many seconds in a row has a stuck media
// pipeline: WebKit's GStreamer backend then reports it as playing, fires no "waiting" and
// does not come back by itself.
export const FROZEN_SECONDS = 10;
const FROZEN_TEXT = 'Воспроизведение остановилось';
const RECENT_LIMIT = 30;

const STAGE_FETCH = 'Получение трека';
export const NEXT_SUFFIX = '. Переходим к следующему треку';
const END_SUFFIX = '. Дальше в очереди нет доступных треков';

// WebKit's GStreamer media backend (the desktop shell's web view): an element that made
// itself ready and waited without playing stays silent, once played, for as long as it
// waited, under a sound server. Chromium plays such an element at once.
const FRESH_STREAM_TO_PLAY =
  typeof navigator !== 'undefined' &&
  /AppleWebKit/.test(navigator.userAgent) &&
  !/Chrom(e|ium)\//.test(navigator.userAgent);

/** The part of a deck's audio path the engine drives. */
export type DeckOutputPort = Pick<
  DeckOutput,
  'ramp' | 'routed' | 'initialize' | 'resume' | 'reset' | 'setRamp' | 'apply' | 'dispose'
>;

interface Deck extends SourceDeck {
  id: number;
  key: string | null;
  track: Track | null;
  revision: number;
  output: DeckOutputPort | null;
  error: string | null;
  wantPlay: boolean;
  /** The element has sounded since its stream was attached. */
  played: boolean;
  /** The element made ready without playing: its first play needs a fresh stream (startPlayback). */
  idleReady: boolean;
  /** The track of this play has been announced (media controls, recent). */
  announced: boolean;
  position: number;
  /** The element is on its way to the start position (see startPlayback). */
  placing: boolean;
  timeout: ReturnType<typeof setTimeout> | null;
  listening: ListeningTracker;
  /** The element's time when last looked at, and whether it had moved on since the look before. */
  seenTime: number;
  advancing: boolean;
}

interface Crossfade {
  incoming: Deck;
  outgoing: Deck | null;
  incomingStart: number;
  outgoingStart: number;
  duration: number;
  /** The incoming deck has begun to sound; until then both ramps wait. */
  started: boolean;
}

/** What the engine plays through: elements, audio path, listening, the service and the stream library. */
export interface EngineDeps {
  createMedia: () => HTMLAudioElement;
  createOutput: (media: HTMLAudioElement, drm: boolean, notice: (text: string) => void) => DeckOutputPort;
  createListening: (snapshot: () => Snapshot) => ListeningTracker;
  api: SourceDeps<SourceDeck>['api'];
  tracks: {
    playableTrackFor: typeof playableTrackFor;
    resolvePlayableTrack: typeof resolvePlayableTrack;
    refreshTrackStream: typeof refreshTrackStream;
  };
  loadHls: SourceDeps<SourceDeck>['loadHls'];
  publishMetadata: (track: Track) => void;
  setMediaPosition: (duration: number, position: number) => void;
  apiBase: string;
  /** The media backend needs a fresh stream on a waiting element's first play. */
  freshStreamToPlay: boolean;
  /** The stall limit in milliseconds, read at each arming; `STALL_MS` unless given. */
  stallMs?: () => number;
  /** What preloads fetch the streams they keep with (see heldStreams.ts); the page's own fetch unless given. */
  fetch?: typeof fetch;
}

/** The engine's whole state: the decks and which of them plays, fades or failed. */
interface EngineState {
  decks: Deck[];
  current: Deck;
  outgoing: Deck | null;
  crossfade: Crossfade | null;
  crossfadeArmed: boolean;
  crossfadeDone: boolean;
  failedTrackIds: Set<string>;
  retryUsed: boolean;
  preloadScheduled: boolean;
  ticking: boolean;
  /** The current element's time at the last check, and for how many checks it stood still. */
  clock: { media: HTMLAudioElement | null; time: number; still: number };
}

// After a seek WebKit often plays on at "current data" (ready state 2) and never says
// "playing": time that moves on in an element that is not paused is playing all the same.
function isPlaying(deck: Deck | null | undefined): boolean {
  return !!deck && !deck.media.paused && !deck.media.seeking && (deck.media.readyState >= 3 || deck.advancing);
}

/** Notes whether the element's time has moved on since the last look. */
function noteTime(deck: Deck): void {
  const t = deck.media.currentTime;
  deck.advancing = !deck.media.paused && !deck.media.seeking && t > deck.seenTime;
  deck.seenTime = t;
}

function readyForCrossfade(deck: Deck | null | undefined): boolean {
  return !!deck && deck.loaded && !deck.error && !deck.media.error && deck.media.readyState >= 3;
}

function snapshotOf(deck: Deck): Snapshot {
  const t = deck.media.currentTime;
  const d = deck.media.duration;
  return {
    positionMs: Number.isFinite(t) ? t * 1000 : 0,
    durationMs: Number.isFinite(d) ? d * 1000 : 0,
  };
}

function canPlay(state: AppState): boolean {
  return state.ready && !!state.session && !isProfileIncomplete(state.session.user);
}

function findEntry(key: string | null): PlayerEntry | undefined {
  if (!key) return undefined;
  return appStore.getState().queue.find((e) => e.key === key) as PlayerEntry | undefined;
}

function listeningSource(track: Track): string {
  return typeof track.streamUrl === 'string' && track.streamUrl.startsWith('zvk-media:') ? 'downloads' : 'player';
}

export type Engine = ReturnType<typeof createEngine>;

export function createEngine(deps: EngineDeps) {
  const st: EngineState = {
    decks: [],
    current: undefined as unknown as Deck,
    outgoing: null,
    crossfade: null,
    crossfadeArmed: false,
    crossfadeDone: false,
    failedTrackIds: new Set<string>(),
    retryUsed: false,
    preloadScheduled: false,
    ticking: false,
    clock: { media: null, time: 0, still: 0 },
  };

  const sources = createSources<Deck>({
    api: deps.api,
    loadHls: deps.loadHls,
    apiBase: deps.apiBase,
    ready: streamReady,
    fail: handleDeckError,
    // A preload that will need a fresh stream keeps its own; the stall limit counts from its last piece.
    hold: deps.freshStreamToPlay
      ? {
          fetch: (input, init) => (deps.fetch ?? fetch)(input, init),
          progress: (deck) => {
            if (deck.timeout !== null) armStallTimer(deck);
          },
        }
      : undefined,
  });

  function newMedia(): HTMLAudioElement {
    const media = deps.createMedia();
    media.crossOrigin = 'anonymous';
    media.preload = 'auto';
    return media;
  }

  function makeDeck(id: number): Deck {
    const deck = {
      id,
      media: newMedia(),
      key: null,
      track: null,
      source: 'server',
      revision: 0,
      hls: null,
      spotifyMedia: null,
      output: null,
      loaded: false,
      drm: false,
      error: null,
      wantPlay: false,
      played: false,
      idleReady: false,
      reattach: null,
      held: null,
      announced: false,
      position: 0,
      placing: false,
      timeout: null,
      seenTime: 0,
      advancing: false,
    } as Omit<Deck, 'listening'> as Deck;
    deck.listening = deps.createListening(() => snapshotOf(deck));
    return deck;
  }

  function createDecks(): void {
    if (st.decks.length) return;
    st.decks = [makeDeck(0), makeDeck(1), makeDeck(2)];
    setCurrent(st.decks[0]);
  }

  function setCurrent(deck: Deck): void {
    st.current = deck;
  }

  /** Read-only view for the queue wiring and tests. */
  function engineState() {
    const { decks, current, outgoing, crossfade, crossfadeArmed, crossfadeDone, failedTrackIds, retryUsed } = st;
    return { decks, current, outgoing, crossfade, crossfadeArmed, crossfadeDone, failedTrackIds, retryUsed };
  }

  function outputSettings(): OutputSettings {
    return appStore.getState().settings;
  }

  // ---- Timers ----

  function clearStallTimer(deck: Deck): void {
    if (deck.timeout !== null) clearTimeout(deck.timeout);
    deck.timeout = null;
  }

  function armStallTimer(deck: Deck): void {
    clearStallTimer(deck);
    const revision = deck.revision;
    deck.timeout = setTimeout(() => {
      deck.timeout = null;
      if (deck.revision === revision) handleDeckError(deck, 'Сервер не отвечает', false);
    }, deps.stallMs?.() ?? STALL_MS);
  }

  // ---- Deck life ----

  function stopDeck(deck: Deck, reason: 'ended' | 'skip' = 'skip', keepListening = false): void {
    deck.announced = false;
    if (keepListening) deck.listening.pause(snapshotOf(deck));
    else deck.listening.finish(reason, snapshotOf(deck));
    deck.wantPlay = false;
    deck.media.pause();
    clearStallTimer(deck);
  }

  function rewindDeck(deck: Deck, reason: 'ended' | 'skip' = 'skip'): void {
    stopDeck(deck, reason);
    deck.output?.setRamp(0);
    deck.output?.reset();
    if (deck.loaded && Number.isFinite(deck.media.duration)) {
      try {
        deck.media.currentTime = 0;
      } catch {
        // Not seekable yet.
      }
    }
  }

  function resetDeck(deck: Deck, keepListening = false): void {
    deck.revision += 1;
    deck.key = null;
    deck.loaded = false;
    deck.error = null;
    stopDeck(deck, 'skip', keepListening);
    deck.hls?.destroy();
    deck.hls = null;
    deck.spotifyMedia?.dispose();
    deck.spotifyMedia = null;
    // The kept bytes go with the element: an element whose stream vanishes fails as it loads.
    const held = deck.held;
    releaseMedia(deck.media, () => held?.release());
    deck.output?.dispose();
    deck.output = null;
    deck.media = newMedia();
    deck.track = null;
    deck.position = 0;
    deck.placing = false;
    deck.drm = false;
    deck.played = false;
    deck.idleReady = false;
    deck.reattach = null;
    deck.held = null;
    deck.seenTime = 0;
    deck.advancing = false;
  }

  function resetAllDecks(): void {
    st.crossfade = null;
    st.outgoing = null;
    for (const deck of st.decks) resetDeck(deck);
    st.crossfadeArmed = false;
    st.crossfadeDone = false;
  }

  function endCrossfade(reason: 'ended' | 'skip' = 'skip'): void {
    if (!st.crossfade && !st.outgoing) return;
    const leaving = st.outgoing;
    st.crossfade = null;
    st.outgoing = null;
    if (leaving && leaving !== st.current) rewindDeck(leaving, reason);
    st.current.output?.setRamp(1);
    schedulePreload();
  }

  function noteTrackStarted(deck: Deck): void {
    const track = deck.track;
    if (!track) return;
    deck.announced = true;
    deck.listening.updateTrack(track.id, track.durationMs ?? 0, listeningSource(track));
    deps.publishMetadata(track);
    setAppState((s) => ({ recent: [track, ...s.recent.filter((t) => t.id !== track.id)].slice(0, RECENT_LIMIT) }));
  }

  function selectListening(deck: Deck, sameEntry: boolean): void {
    const s = appStore.getState();
    const track = deck.track ?? findEntry(s.activeKey)?.track ?? null;
    if (!s.session || !track || !deck.key) return;
    deck.listening.select(
      {
        ownerId: s.session.user.id,
        key: deck.key,
        trackId: track.id,
        source: listeningSource(track),
        positionMs: deck.position * 1000,
        durationMs: track.durationMs ?? 0,
      },
      sameEntry,
    );
  }

  async function startPlayback(deck: Deck): Promise<void> {
    const revision = deck.revision;
    const media = deck.media;
    const still = () => deck === st.current && deck.revision === revision && deck.media === media && deck.wantPlay;
    await deck.output?.resume();
    if (!still()) return;
    // A fresh attachment of the same stream sounds at once where a waiting element would
    // not. The element is played straight away (its "canplay" may wait behind the page's
    // work), except for a source buffer that is opened later: the loader comes back here.
    if (deps.freshStreamToPlay && !deck.played && deck.idleReady && deck.reattach) {
      deck.idleReady = false;
      if (deck.output?.routed) sources.letGo(deck);
      deck.reattach();
      if (deck.spotifyMedia) return;
    }
    try {
      await media.play();
    } catch (error) {
      // A source that cannot be loaded refuses the play as not supported: that is the
      // stream failing, not the page, and gets the stream's retry.
      const unloadable = (error as { name?: unknown } | null)?.name === 'NotSupportedError';
      if (still()) handleDeckError(deck, redactError(error), unloadable);
    }
  }

  // ---- Errors ----

  /** Plays the current deck's entry again on a fresh element where it stood, once per track. */
  function retryOnce(deck: Deck): boolean {
    if (st.retryUsed || !deck.key) return false;
    st.retryUsed = true;
    const t = deck.media.currentTime;
    void playKey(deck.key, Number.isFinite(t) ? t : 0, true, true);
    return true;
  }

  function handleDeckError(deck: Deck, text: string, mediaError: boolean): void {
    clearStallTimer(deck);
    deck.error = text;
    if (deck === st.outgoing) {
      endCrossfade();
      return;
    }
    if (deck !== st.current) {
      // A failed preload keeps its entry so that nobody takes it over or loads it again.
      const { key, track, source } = deck;
      resetDeck(deck);
      Object.assign(deck, { key, track, source, error: text });
      return;
    }
    // A stored copy fails the same way again; a network stream may not.
    if (mediaError && deck.source !== 'downloads' && retryOnce(deck)) return;
    endCrossfade();
    resetDeck(deck);
    const s = appStore.getState();
    if (!s.session) return;
    const track = findEntry(s.activeKey)?.track;
    console.warn('[Playback]', `${track?.title || 'Трек'} — ${text}`);
    if (track) st.failedTrackIds.add(track.id);
    const prefix = track?.title ? `«${track.title}»: ` : '';
    // A stored copy that fails is its file's fault, not the source's: it can be downloaded again,
    // unless the file is whole and only its format cannot be played, which the shell tells.
    const stored = track && isStoredTrack(track) ? track : null;
    noteBrokenStoredTrack(stored);
    if (!stored) return tellFailure(prefix + playbackErrorMessage(text));
    const key = s.activeKey;
    void storedFailureText(stored).then((message) => {
      const now = appStore.getState();
      if (now.session && now.activeKey === key) tellFailure(prefix + message);
    });
  }

  /** Says why the current track stopped and moves on to the next one that can play. */
  function tellFailure(text: string): void {
    const s = appStore.getState();
    const nextKey = nextPlayableKey(s.queue, s.activeKey, st.failedTrackIds, s.settings.repeat);
    if (nextKey) {
      showNotice(text + NEXT_SUFFIX, 12_000);
      st.retryUsed = false;
      void playKey(nextKey, 0, false, true);
    } else {
      setAppState({ error: text + END_SUFFIX, buffering: false, playing: false });
    }
  }

  // ---- Element events ----

  function attachHandlers(deck: Deck): void {
    const media = deck.media;
    const revision = deck.revision;
    const key = deck.key;
    const on = (name: string, fn: () => void) =>
      media.addEventListener(name, () => {
        if (deck.media === media && deck.revision === revision && deck.key === key) fn();
      });
    on('loadedmetadata', () => {
      const start = deck.position;
      if (start > 0) {
        try {
          media.currentTime = start;
          deck.placing = media.seeking;
        } catch {
          // Not seekable: play from the start.
        }
      }
      deck.position = 0;
      // A play held for the start (startPlayback) goes ahead at once when there is no seek to wait for.
      if (start > 0 && !deck.placing && deck === st.current && deck.wantPlay && media.paused) void startPlayback(deck);
    });
    on('canplay', () => {
      clearStallTimer(deck);
      if (deck === st.current && deck.wantPlay) {
        // Going to its place, the element plays once there ("seeked").
        if (media.paused && !deck.placing) void startPlayback(deck);
      } else if (!deck.played) {
        deck.idleReady = true;
      }
    });
    const nowPlaying = () => {
      if (deck !== st.current && deck !== st.outgoing) {
        media.pause();
        return;
      }
      deck.played = true;
      deck.idleReady = false;
      deck.listening.start(snapshotOf(deck));
      clearStallTimer(deck);
      if (deck === st.current) {
        setAppState({ playing: true, buffering: false, error: null });
        schedulePreload();
      }
    };
    on('playing', nowPlaying);
    on('pause', () => {
      deck.advancing = false;
      deck.listening.pause(snapshotOf(deck));
      if (deck === st.current) setAppState({ playing: false });
    });
    on('waiting', () => {
      deck.advancing = false;
      deck.listening.pause(snapshotOf(deck));
      if (deck === st.outgoing) endCrossfade();
      else if (deck === st.current && deck.wantPlay) {
        // An incoming deck that has not sounded yet is expected to wait for its data.
        if (!(st.crossfade?.incoming === deck && !st.crossfade.started)) endCrossfade();
        setAppState({ buffering: true });
        armStallTimer(deck);
      }
    });
    on('seeking', () => {
      // The jump to the new place is no time played.
      deck.advancing = false;
      deck.seenTime = media.currentTime;
      deck.listening.reset(snapshotOf(deck));
      deck.output?.reset();
    });
    on('seeked', () => {
      deck.listening.reset(snapshotOf(deck));
      if (isPlaying(deck)) deck.listening.start(snapshotOf(deck));
      if (!deck.placing) return;
      deck.placing = false;
      if (deck === st.current && deck.wantPlay && media.paused) void startPlayback(deck);
    });
    on('timeupdate', () => {
      const was = isPlaying(deck);
      noteTime(deck);
      // Playing without having said so (see isPlaying): "playing" will not come.
      if (!was && isPlaying(deck) && media.readyState < 3) nowPlaying();
      if (deck !== st.current && deck !== st.outgoing) return;
      const playing = isPlaying(deck);
      deck.listening.sample(snapshotOf(deck), playing);
      if (deck !== st.current) return;
      if (playing) clearStallTimer(deck);
      setAppState({ position: media.currentTime });
      const length = trackLength(deck.track, media.duration);
      if (Number.isFinite(length) && length > 0) deps.setMediaPosition(length, media.currentTime);
    });
    on('durationchange', () => {
      const length = trackLength(deck.track, media.duration);
      if (deck === st.current && Number.isFinite(length)) setAppState({ duration: length });
    });
    on('ended', () => {
      deck.listening.finish('ended', snapshotOf(deck));
      if (deck === st.outgoing) {
        st.outgoing = null;
        if (st.crossfade) st.crossfade.outgoing = null;
        rewindDeck(deck, 'ended');
        schedulePreload();
        return;
      }
      if (deck !== st.current) return;
      if (deck.track && isStoredTrack(deck.track) && endedEarly(deck.track, media.currentTime)) {
        noteBrokenStoredTrack(deck.track);
        showNotice(`«${deck.track.title}»: ${STORED_FILE_ENDED_EARLY}`, 12_000);
      }
      endCrossfade();
      deck.wantPlay = false;
      if (appStore.getState().sleepAtEnd) {
        setAppState({ sleepAtEnd: false, playing: false, buffering: false });
        return;
      }
      next(true);
    });
    on('error', () => {
      if (!media.hasAttribute('src')) return;
      const err = media.error;
      handleDeckError(
        deck,
        `HTML Audio: code=${err?.code ?? 0}; ${err?.message || 'Не удалось загрузить или декодировать аудио'}`,
        true,
      );
    });
  }

  // ---- Loading ----

  function streamReady(deck: Deck): void {
    deck.loaded = true;
    if (deck !== st.current) return;
    // A preload made current between the start of its stream and its readiness.
    if (!deck.announced) noteTrackStarted(deck);
    schedulePreload();
    // One that starts at a place plays once it is there (see "loadedmetadata"), not from its
    // first second until the page gets to move it.
    if (deck.wantPlay && !(deck.position > 0) && !deck.placing) void startPlayback(deck);
  }

  /** The entry's track as it will play: resolved and with a fresh stream for network entries. */
  async function playableTrack(
    deck: Deck,
    entry: PlayerEntry,
    retry: boolean,
    loading: Loading,
  ): Promise<Track | null> {
    let track = deps.tracks.playableTrackFor(entry.track, deck.source);
    if (deck.source === 'downloads') return track;
    track = await deps.tracks.resolvePlayableTrack(track);
    if (!loading.alive()) return null;
    const force = retry || appStore.getState().settings.refreshStream === true;
    track = await deps.tracks.refreshTrackStream(track, undefined, force);
    if (!loading.alive()) return null;
    track = { ...track };
    if (entry.track.likeBlocked === undefined) delete track.likeBlocked;
    else track.likeBlocked = entry.track.likeBlocked;
    return track;
  }

  async function loadDeck(
    deck: Deck,
    entry: PlayerEntry,
    position: number,
    retry: boolean,
    wantPlay: boolean,
    keepListening: boolean,
  ): Promise<void> {
    resetDeck(deck, keepListening);
    deck.key = entry.key;
    deck.source = entry.source === 'downloads' ? 'downloads' : 'server';
    deck.position = position;
    deck.wantPlay = wantPlay;
    const revision = deck.revision;
    const key = entry.key;
    const loading: Loading = { alive: () => deck.revision === revision && deck.key === key, stage: STAGE_FETCH };
    attachHandlers(deck);
    armStallTimer(deck);
    try {
      const track = await playableTrack(deck, entry, retry, loading);
      if (!track) return;
      deck.track = track;
      if (deck.source !== 'downloads') {
        const swap = (list: AppState['queue']) => list.map((e) => (e.key === key ? { ...e, track } : e));
        setAppState((s) => ({ queue: swap(s.queue), ordered: swap(s.ordered) }));
      }
      deck.drm =
        !(typeof track.streamUrl === 'string' && track.streamUrl.startsWith('zvk-media:')) &&
        track.playbackMode === 'widevine';
      const output = deps.createOutput(deck.media, deck.drm, (text) => showNotice(text, 10_000));
      deck.output = output;
      output.ramp = deck === st.current ? 1 : 0;
      output.apply(outputSettings());
      await output.initialize();
      if (!loading.alive()) return;

      const source = await sources.resolve(deck, track, loading);
      if (!source) return;
      loading.stage = STAGE_START;
      if (deck === st.current) noteTrackStarted(deck);
      await sources.attach(deck, source, track, loading, deck !== st.current && !output.routed);
    } catch (error) {
      if (!loading.alive()) return;
      handleDeckError(deck, `${loading.stage}: ${redactError(error)}`, false);
    }
  }

  // ---- Preloading ----

  function schedulePreload(): void {
    if (st.preloadScheduled) return;
    st.preloadScheduled = true;
    setTimeout(preloadNeighbours, 0);
  }

  function preloadNeighbours(): void {
    st.preloadScheduled = false;
    const s = appStore.getState();
    if (!s.session || !st.current?.loaded) return;
    const neighbours = neighbourEntries(s.queue as PlayerEntry[], s.activeKey, s.settings.repeat);
    const wanted = new Set(neighbours.map((e) => e.key));
    const spare = (d: Deck) => d !== st.current && d !== st.outgoing;
    for (const deck of st.decks) if (spare(deck) && deck.key && !wanted.has(deck.key)) resetDeck(deck);
    for (const entry of neighbours) {
      if (st.decks.some((d) => d.key === entry.key)) continue;
      const free = st.decks.find((d) => spare(d) && !d.key);
      if (!free) break;
      void loadDeck(free, entry, 0, false, false, false);
    }
  }

  // ---- Playing an entry ----

  async function playKey(key: string, start = 0, retry = false, keepSkipList = false, resume = false): Promise<void> {
    const s = appStore.getState();
    if (!canPlay(s)) return;
    const entry = findEntry(key);
    if (!entry) return;
    createDecks();
    endCrossfade();
    st.crossfadeArmed = false;
    st.crossfadeDone = false;
    if (!keepSkipList) {
      st.failedTrackIds.clear();
      st.retryUsed = false;
    }
    const previousKey = s.activeKey;
    let deck: Deck | undefined;
    let preloaded = false;
    if (!retry && start === 0) deck = st.decks.find((d) => d !== st.current && d.key === key && !d.error);
    st.current.listening.pause(snapshotOf(st.current));
    if (deck) {
      rewindDeck(st.current);
      setCurrent(deck);
      preloaded = true;
    } else if (st.current.key === key) {
      deck = st.current;
    } else {
      rewindDeck(st.current);
      const near = new Set(neighbourEntries(s.queue, previousKey, s.settings.repeat).map((e) => e.key));
      const old = st.current;
      deck = st.decks.find((d) => d !== old && !(d.key && near.has(d.key))) ?? st.decks.find((d) => d !== old)!;
      setCurrent(deck);
    }
    setAppState({
      activeKey: key,
      playing: false,
      buffering: true,
      position: start,
      duration: (entry.track.durationMs ?? 0) / 1000,
      error: null,
    });
    if (preloaded) {
      deck.wantPlay = true;
      deck.position = 0;
      selectListening(deck, false);
      deck.output?.reset();
      deck.output?.setRamp(1);
      if (deck.loaded) {
        noteTrackStarted(deck);
        armStallTimer(deck);
        void startPlayback(deck);
      } else {
        armStallTimer(deck);
        sources.promote(deck);
      }
    } else {
      const keep = retry || (resume && deck.key === key);
      const loading = loadDeck(deck, entry, start, retry, true, keep);
      selectListening(deck, keep);
      await loading;
    }
    schedulePreload();
  }

  // ---- Crossfade ----

  function crossfadeTick(): void {
    if (!st.decks.length) return;
    if (st.crossfade) {
      const cf = st.crossfade;
      if (!cf.incoming.wantPlay) {
        endCrossfade();
        return;
      }
      if (!cf.started) {
        // A fresh stream takes a moment to start: the fade runs from its first sound, and
        // both fade over what is left of the outgoing track then.
        if (!isPlaying(cf.incoming)) return;
        cf.started = true;
        cf.incomingStart = cf.incoming.media.currentTime;
        const leaving = cf.outgoing?.media;
        if (leaving) {
          cf.outgoingStart = leaving.currentTime;
          const left = leaving.duration - leaving.currentTime;
          if (Number.isFinite(left) && left > 0) cf.duration = Math.min(cf.duration, left);
        }
      }
      const progressIn = (cf.incoming.media.currentTime - cf.incomingStart) / cf.duration;
      cf.incoming.output?.setRamp(incomingRamp(progressIn));
      const leaving = cf.outgoing;
      if (leaving) {
        const progressOut = (leaving.media.currentTime - cf.outgoingStart) / cf.duration;
        leaving.output?.setRamp(outgoingRamp(progressOut));
        if (progressOut >= 1 || leaving.media.ended) {
          cf.outgoing = null;
          st.outgoing = null;
          rewindDeck(leaving, 'ended');
          schedulePreload();
        }
      }
      if (progressIn >= 1) endCrossfade('ended');
      return;
    }
    const s = appStore.getState();
    const current = st.current;
    const media = current.media;
    const step = crossfadeStep({
      crossfade: s.settings.crossfade === true,
      repeat: s.settings.repeat,
      sleepAtEnd: s.sleepAtEnd,
      done: st.crossfadeDone,
      armed: st.crossfadeArmed,
      playing: isPlaying(current),
      duration: media.duration,
      currentTime: media.currentTime,
    });
    if (step === 'arm') st.crossfadeArmed = true;
    if (step !== 'try') return;
    st.crossfadeArmed = false;
    st.crossfadeDone = true;
    const remaining = media.duration - media.currentTime;
    const index = s.queue.findIndex((e) => e.key === s.activeKey);
    const at = nextIndex(index, s.queue.length, s.settings.repeat, true);
    const nextEntry = at === null ? undefined : s.queue[at];
    const ready = nextEntry ? st.decks.find((d) => d !== current && d.key === nextEntry.key) : undefined;
    if (!ready || !canStartCrossfade(remaining, readyForCrossfade(ready), current.drm && ready.drm)) return;
    startCrossfade(ready, remaining);
  }

  function startCrossfade(next: Deck, duration: number): void {
    const leaving = st.current;
    st.outgoing = leaving;
    setCurrent(next);
    next.wantPlay = true;
    next.position = 0;
    selectListening(next, false);
    next.output?.reset();
    next.output?.setRamp(0);
    st.crossfade = {
      incoming: next,
      outgoing: leaving,
      incomingStart: next.media.currentTime,
      outgoingStart: leaving.media.currentTime,
      duration,
      started: false,
    };
    st.crossfadeArmed = false;
    st.crossfadeDone = false;
    const d = next.media.duration;
    setAppState({
      activeKey: next.key,
      position: next.media.currentTime,
      duration: Number.isFinite(d) ? d : (next.track?.durationMs ?? 0) / 1000,
      playing: false,
      buffering: true,
      error: null,
    });
    noteTrackStarted(next);
    armStallTimer(next);
    void startPlayback(next);
    schedulePreload();
  }

  // ---- Transport ----

  function toggle(): void {
    const s = appStore.getState();
    if (!canPlay(s)) return;
    if (s.playing || s.buffering) {
      pause();
      return;
    }
    createDecks();
    const current = st.current;
    if (current.key && current.key === s.activeKey && current.loaded && !current.error) {
      current.wantPlay = true;
      armStallTimer(current);
      void startPlayback(current);
      return;
    }
    const key = s.activeKey && findEntry(s.activeKey) ? s.activeKey : (s.queue[0]?.key ?? null);
    if (key) void playKey(key, key === s.activeKey ? s.position : 0, false, false, true);
  }

  function pause(): void {
    createDecks();
    endCrossfade();
    const current = st.current;
    current.wantPlay = false;
    current.listening.pause(snapshotOf(current));
    current.media.pause();
    clearStallTimer(current);
    setAppState({ playing: false, buffering: false });
  }

  function next(endOfTrack = false): void {
    const s = appStore.getState();
    const index = s.queue.findIndex((e) => e.key === s.activeKey);
    const at = nextIndex(index, s.queue.length, s.settings.repeat, endOfTrack);
    if (at === null) {
      pause();
      return;
    }
    st.retryUsed = false;
    void playKey(s.queue[at].key);
  }

  function previous(): void {
    createDecks();
    const s = appStore.getState();
    if (st.current.media.currentTime > 3) {
      seek(0);
      return;
    }
    const index = s.queue.findIndex((e) => e.key === s.activeKey);
    if (index > 0) void playKey(s.queue[index - 1].key);
    else if (s.settings.repeat === 'all' && s.queue.length) void playKey(s.queue[s.queue.length - 1].key);
    else seek(0);
  }

  function seek(target: number): void {
    createDecks();
    const current = st.current;
    const media = current.media;
    const length = trackLength(current.track, media.duration);
    if (!Number.isFinite(target) || !Number.isFinite(length)) return;
    endCrossfade();
    st.crossfadeArmed = false;
    st.crossfadeDone = false;
    const t = Math.min(Math.max(0, target), length);
    current.listening.pause(snapshotOf(current));
    media.currentTime = t;
    current.listening.reset(snapshotOf(current));
    setAppState({ position: t });
  }

  /** Per-second work: listening samples of the sounding decks. */
  function sampleListening(): void {
    for (const deck of [st.current, st.outgoing]) {
      if (deck) deck.listening.sample(snapshotOf(deck), isPlaying(deck));
    }
  }

  /** Per-second check that the current deck's time moves while it sounds. */
  function watchClock(): void {
    if (!st.decks.length) return;
    const deck = st.current;
    const media = deck.media;
    const clock = st.clock;
    const moved = media !== clock.media || media.currentTime !== clock.time;
    clock.media = media;
    clock.time = media.currentTime;
    if (!moved) deck.advancing = false;
    // An element that lost its data without saying "waiting" gets the stall limit all the same.
    if (deck.wantPlay && !media.paused && !media.ended && !isPlaying(deck) && deck.timeout === null)
      armStallTimer(deck);
    if (moved || !deck.wantPlay || !isPlaying(deck) || media.ended) {
      clock.still = 0;
      return;
    }
    clock.still += 1;
    if (clock.still < FROZEN_SECONDS) return;
    clock.still = 0;
    // A fresh element at the same place brings the sound back, a stored copy's too; a
    // second stop skips the track.
    console.warn('[Playback]', `${deck.track?.title || 'Трек'} — ${FROZEN_TEXT} на ${media.currentTime.toFixed(1)} с`);
    if (!retryOnce(deck)) handleDeckError(deck, FROZEN_TEXT, false);
  }

  function applyOutputSettings(settings: OutputSettings): void {
    for (const deck of st.decks) deck.output?.apply(settings);
  }

  function startCrossfadeTicks(): void {
    if (st.ticking) return;
    st.ticking = true;
    setInterval(crossfadeTick, 50);
  }

  return {
    /** The current deck's element (lyrics and progress read the exact time from it). */
    get audio(): HTMLAudioElement | null {
      return st.decks.length ? st.current.media : null;
    },
    engineState,
    createDecks,
    clearRetryUsed: () => {
      st.retryUsed = false;
    },
    clearFailedTracks: () => st.failedTrackIds.clear(),
    clearCrossfadeFlags: () => {
      st.crossfadeArmed = false;
      st.crossfadeDone = false;
    },
    resetAllDecks,
    endCrossfade,
    schedulePreload,
    playKey,
    toggle,
    pause,
    next,
    previous,
    seek,
    sampleListening,
    watchClock,
    applyOutputSettings,
    startCrossfadeTicks,
  };
}

// ---- The page's engine ----

const STALL_TEST_KEY = 'zvk.test.stallMs';

/**
 * The stall limit: under WebDriver (which only the test build lets in) a test may shorten it
 * in web storage, so that playback is seen to outlive it in a short run.
 */
function stallLimit(): number {
  if (typeof navigator === 'undefined' || !navigator.webdriver) return STALL_MS;
  const ms = Number(globalThis.localStorage?.getItem(STALL_TEST_KEY));
  return ms > 0 ? ms : STALL_MS;
}

export const engine = createEngine({
  createMedia: () => document.createElement('audio'),
  createOutput: (media, drm, notice) => new DeckOutput(media, drm, notice),
  createListening: createDeckListening,
  api: serviceApi,
  tracks: { playableTrackFor, resolvePlayableTrack, refreshTrackStream },
  loadHls: async () => (await import('hls.js')).default,
  publishMetadata,
  setMediaPosition,
  apiBase: API_BASE,
  freshStreamToPlay: FRESH_STREAM_TO_PLAY,
  stallMs: stallLimit,
});
