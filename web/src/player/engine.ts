// The playback engine: three decks (current, and the neighbours preloaded around it),
// media paths, error recovery, crossfades and the transport operations.
import * as serviceApi from '../api/endpoints';
import type { Track } from '../api/types';
import { API_BASE } from '../frame/env';
import { createDeckListening, type ListeningTracker, type Snapshot } from '../listening';
import { isProfileIncomplete } from '../search-model';
import { playableTrackFor, refreshTrackStream, resolvePlayableTrack } from '../session/tracks';
import { appStore, setAppState, showNotice, type AppState } from '../store';
import { canStartCrossfade, crossfadeStep, incomingRamp, outgoingRamp } from './crossfade';
import { hlsErrorText, isTrustedStreamUrl, playbackErrorMessage, redactError, type HlsErrorData } from './errors';
import { publishMetadata, setMediaPosition } from './media';
import { DeckOutput, type OutputSettings } from './output';
import { neighbourEntries, nextIndex, nextPlayableKey, type PlayerEntry, type QueueSource } from './queue';

export const STALL_MS = 30_000;
export const RECENT_LIMIT = 30;
export const SPOTIFY_LIMIT_BYTES = 64 * 1024 * 1024;
const SPOTIFY_TYPE = 'audio/mp4; codecs="mp4a.40.2"';
const WIDEVINE = 'com.widevine.alpha';

export const STAGE_FETCH = 'Получение трека';
export const STAGE_CDM = 'Инициализация Widevine CDM';
export const STAGE_SESSION = 'Создание Widevine playback-сессии';
export const STAGE_START = 'Запуск аудиопотока';
export const NEXT_SUFFIX = '. Переходим к следующему треку';
export const END_SUFFIX = '. Дальше в очереди нет доступных треков';

// WebKit's GStreamer media backend (the desktop shell's web view): an element that made
// itself ready and waited without playing stays silent, once played, for as long as it
// waited, under a sound server. Chromium plays such an element at once.
const FRESH_STREAM_TO_PLAY =
  typeof navigator !== 'undefined' && /AppleWebKit/.test(navigator.userAgent) && !/Chrom(e|ium)\//.test(navigator.userAgent);

interface SpotifyLoader {
  dispose(): void;
}

interface HlsInstance {
  destroy(): void;
}

export interface Deck {
  id: number;
  media: HTMLAudioElement;
  key: string | null;
  track: Track | null;
  source: QueueSource;
  revision: number;
  hls: HlsInstance | null;
  spotifyMedia: SpotifyLoader | null;
  output: DeckOutput | null;
  loaded: boolean;
  drm: boolean;
  error: string | null;
  wantPlay: boolean;
  /** The element has sounded since its stream was attached. */
  played: boolean;
  /** The element made ready without playing: its first play needs a fresh stream (startPlayback). */
  idleReady: boolean;
  /** Attaches the deck's stream to its element again. */
  reattach: (() => void) | null;
  /** The track of this play has been announced (media controls, recent). */
  announced: boolean;
  position: number;
  timeout: ReturnType<typeof setTimeout> | null;
  listening: ListeningTracker;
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

/** The service calls the engine makes; tests may hand in their own. */
export const engineApi = {
  createYandexPlaybackSession: serviceApi.createYandexPlaybackSession,
  createDeezerPlaybackSession: serviceApi.createDeezerPlaybackSession,
  createWidevinePlaybackSession: serviceApi.createWidevinePlaybackSession,
};

function createMedia(): HTMLAudioElement {
  const media = document.createElement('audio');
  media.crossOrigin = 'anonymous';
  media.preload = 'auto';
  return media;
}

function snapshotOf(deck: Deck): Snapshot {
  const t = deck.media.currentTime;
  const d = deck.media.duration;
  return {
    positionMs: Number.isFinite(t) ? t * 1000 : 0,
    durationMs: Number.isFinite(d) ? d * 1000 : 0,
  };
}

let decks: Deck[] = [];
let current!: Deck;
let outgoing: Deck | null = null;
let crossfade: Crossfade | null = null;
let crossfadeArmed = false;
let crossfadeDone = false;
const failedTrackIds = new Set<string>();
let retryUsed = false;
let preloadScheduled = false;

/** The current deck's element (lyrics and progress read the exact time from it). */
export let audio: HTMLAudioElement | null = null;

function makeDeck(id: number): Deck {
  const deck = {
    id,
    media: createMedia(),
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
    announced: false,
    position: 0,
    timeout: null,
  } as Omit<Deck, 'listening'> as Deck;
  deck.listening = createDeckListening(() => snapshotOf(deck));
  return deck;
}

export function createDecks(): void {
  if (decks.length) return;
  decks = [makeDeck(0), makeDeck(1), makeDeck(2)];
  current = decks[0];
  audio = current.media;
}

function setCurrent(deck: Deck): void {
  current = deck;
  audio = deck.media;
}

/** Read-only view for the queue wiring and tests. */
export function engineState() {
  return { decks, current, outgoing, crossfade, crossfadeArmed, crossfadeDone, failedTrackIds, retryUsed };
}

export function clearRetryUsed(): void {
  retryUsed = false;
}

export function clearFailedTracks(): void {
  failedTrackIds.clear();
}

function canPlay(state: AppState): boolean {
  return state.ready && !!state.session && !isProfileIncomplete(state.session.user);
}

function outputSettings(): OutputSettings {
  return appStore.getState().settings;
}

export function isPlaying(deck: Deck | null | undefined): boolean {
  return !!deck && !deck.media.paused && !deck.media.seeking && deck.media.readyState >= 3;
}

function readyForCrossfade(deck: Deck | null | undefined): boolean {
  return !!deck && deck.loaded && !deck.error && !deck.media.error && deck.media.readyState >= 3;
}

function findEntry(key: string | null): PlayerEntry | undefined {
  if (!key) return undefined;
  return appStore.getState().queue.find((e) => e.key === key) as PlayerEntry | undefined;
}

function listeningSource(track: Track): string {
  return typeof track.streamUrl === 'string' && track.streamUrl.startsWith('zvk-media:') ? 'downloads' : 'player';
}

// ---- Timers ----

export function clearStallTimer(deck: Deck): void {
  if (deck.timeout !== null) clearTimeout(deck.timeout);
  deck.timeout = null;
}

export function armStallTimer(deck: Deck): void {
  clearStallTimer(deck);
  const revision = deck.revision;
  deck.timeout = setTimeout(() => {
    deck.timeout = null;
    if (deck.revision === revision) handleDeckError(deck, 'Сервер не отвечает', false);
  }, STALL_MS);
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
  deck.media.removeAttribute('src');
  deck.media.load();
  deck.output?.dispose();
  deck.output = null;
  deck.media = createMedia();
  if (deck === current) audio = deck.media;
  deck.track = null;
  deck.position = 0;
  deck.drm = false;
  deck.played = false;
  deck.idleReady = false;
  deck.reattach = null;
}

export function resetAllDecks(): void {
  crossfade = null;
  outgoing = null;
  for (const deck of decks) resetDeck(deck);
  crossfadeArmed = false;
  crossfadeDone = false;
}

export function endCrossfade(reason: 'ended' | 'skip' = 'skip'): void {
  if (!crossfade && !outgoing) return;
  const leaving = outgoing;
  crossfade = null;
  outgoing = null;
  if (leaving && leaving !== current) rewindDeck(leaving, reason);
  current.output?.setRamp(1);
  schedulePreload();
}

export function noteTrackStarted(deck: Deck): void {
  const track = deck.track;
  if (!track) return;
  deck.announced = true;
  deck.listening.updateTrack(track.id, track.durationMs ?? 0, listeningSource(track));
  publishMetadata(track);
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

export async function startPlayback(deck: Deck): Promise<void> {
  const revision = deck.revision;
  const media = deck.media;
  const still = () => deck === current && deck.revision === revision && deck.media === media && deck.wantPlay;
  await deck.output?.resume();
  if (!still()) return;
  // A fresh attachment of the same stream sounds at once where a waiting element would
  // not. The element is played straight away (its "canplay" may wait behind the page's
  // work), except for a source buffer that is opened later: the loader comes back here.
  if (FRESH_STREAM_TO_PLAY && !deck.played && deck.idleReady && deck.reattach) {
    deck.idleReady = false;
    deck.reattach();
    if (deck.spotifyMedia) return;
  }
  try {
    await media.play();
  } catch (error) {
    if (still()) handleDeckError(deck, redactError(error), false);
  }
}

// ---- Errors ----

function handleDeckError(deck: Deck, text: string, mediaError: boolean): void {
  clearStallTimer(deck);
  deck.error = text;
  if (deck === outgoing) {
    endCrossfade();
    return;
  }
  if (deck !== current) {
    // A failed preload keeps its entry so that nobody takes it over or loads it again.
    const { key, track, source } = deck;
    resetDeck(deck);
    Object.assign(deck, { key, track, source, error: text });
    return;
  }
  if (mediaError && !retryUsed && deck.source !== 'downloads' && deck.key) {
    retryUsed = true;
    const t = deck.media.currentTime;
    void playKey(deck.key, Number.isFinite(t) ? t : 0, true, true);
    return;
  }
  endCrossfade();
  resetDeck(deck);
  const s = appStore.getState();
  if (!s.session) return;
  const track = findEntry(s.activeKey)?.track;
  console.warn('[Playback]', `${track?.title || 'Трек'} — ${text}`);
  if (track) failedTrackIds.add(track.id);
  const prefix = track?.title ? `«${track.title}»: ` : '';
  const message = playbackErrorMessage(text);
  const nextKey = nextPlayableKey(s.queue, s.activeKey, failedTrackIds, s.settings.repeat);
  if (nextKey) {
    showNotice(prefix + message + NEXT_SUFFIX, 12_000);
    retryUsed = false;
    void playKey(nextKey, 0, false, true);
  } else {
    setAppState({ error: prefix + message + END_SUFFIX, buffering: false, playing: false });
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
    if (deck.position > 0) {
      try {
        media.currentTime = deck.position;
      } catch {
        // Not seekable: play from the start.
      }
    }
    deck.position = 0;
  });
  on('canplay', () => {
    clearStallTimer(deck);
    if (deck === current && deck.wantPlay) {
      if (media.paused) void startPlayback(deck);
    } else if (!deck.played) {
      deck.idleReady = true;
    }
  });
  on('playing', () => {
    if (deck !== current && deck !== outgoing) {
      media.pause();
      return;
    }
    deck.played = true;
    deck.idleReady = false;
    deck.listening.start(snapshotOf(deck));
    clearStallTimer(deck);
    if (deck === current) {
      setAppState({ playing: true, buffering: false, error: null });
      schedulePreload();
    }
  });
  on('pause', () => {
    deck.listening.pause(snapshotOf(deck));
    if (deck === current) setAppState({ playing: false });
  });
  on('waiting', () => {
    deck.listening.pause(snapshotOf(deck));
    if (deck === outgoing) endCrossfade();
    else if (deck === current && deck.wantPlay) {
      // An incoming deck that has not sounded yet is expected to wait for its data.
      if (!(crossfade?.incoming === deck && !crossfade.started)) endCrossfade();
      setAppState({ buffering: true });
      armStallTimer(deck);
    }
  });
  on('seeking', () => {
    deck.listening.reset(snapshotOf(deck));
    deck.output?.reset();
  });
  on('seeked', () => {
    deck.listening.reset(snapshotOf(deck));
    if (isPlaying(deck)) deck.listening.start(snapshotOf(deck));
  });
  on('timeupdate', () => {
    if (deck !== current && deck !== outgoing) return;
    const playing = isPlaying(deck);
    deck.listening.sample(snapshotOf(deck), playing);
    if (deck !== current) return;
    if (playing) clearStallTimer(deck);
    setAppState({ position: media.currentTime });
    if (Number.isFinite(media.duration) && media.duration > 0) setMediaPosition(media.duration, media.currentTime);
  });
  on('durationchange', () => {
    if (deck === current && Number.isFinite(media.duration)) setAppState({ duration: media.duration });
  });
  on('ended', () => {
    deck.listening.finish('ended', snapshotOf(deck));
    if (deck === outgoing) {
      outgoing = null;
      if (crossfade) crossfade.outgoing = null;
      rewindDeck(deck, 'ended');
      schedulePreload();
      return;
    }
    if (deck !== current) return;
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
    handleDeckError(deck, `HTML Audio: code=${err?.code ?? 0}; ${err?.message || 'Не удалось загрузить или декодировать аудио'}`, true);
  });
}

// ---- Loading ----

function withApiBase(link: string): string {
  return link.startsWith('/') ? API_BASE.replace(/\/+$/, '') + link : link;
}

function resolveAgainstApi(link: string): string {
  const base = API_BASE.endsWith('/') ? API_BASE : `${API_BASE}/`;
  return new URL(link, base).href;
}

export function isHlsLink(link: string): boolean {
  return /\.m3u8(\?|$)/i.test(link);
}

function streamReady(deck: Deck): void {
  deck.loaded = true;
  if (deck !== current) return;
  // A preload made current between the start of its stream and its readiness.
  if (!deck.announced) noteTrackStarted(deck);
  schedulePreload();
  if (deck.wantPlay) void startPlayback(deck);
}

interface Loading {
  alive: () => boolean;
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
  const alive = () => deck.revision === revision && deck.key === key;
  attachHandlers(deck);
  armStallTimer(deck);
  let stage = STAGE_FETCH;
  try {
    let track = playableTrackFor(entry.track, deck.source);
    if (deck.source !== 'downloads') {
      track = await resolvePlayableTrack(track);
      if (!alive()) return;
      const force = retry || appStore.getState().settings.refreshStream === true;
      track = await refreshTrackStream(track, undefined, force);
      if (!alive()) return;
      track = { ...track };
      if (entry.track.likeBlocked === undefined) delete track.likeBlocked;
      else track.likeBlocked = entry.track.likeBlocked;
    }
    deck.track = track;
    if (deck.source !== 'downloads') {
      const resolved = track;
      const swap = (list: AppState['queue']) => list.map((e) => (e.key === key ? { ...e, track: resolved } : e));
      setAppState((s) => ({ queue: swap(s.queue), ordered: swap(s.ordered) }));
    }
    deck.drm = !(typeof track.streamUrl === 'string' && track.streamUrl.startsWith('zvk-media:')) && track.playbackMode === 'widevine';
    const output = new DeckOutput(deck.media, deck.drm, (text) => showNotice(text, 10_000));
    deck.output = output;
    output.ramp = deck === current ? 1 : 0;
    output.apply(outputSettings());
    await output.initialize();
    if (!alive()) return;

    let link = typeof track.streamUrl === 'string' ? track.streamUrl : '';
    let licenseUrl: string | null = null;
    // A stored copy plays from its local address; only a network entry needs a session.
    if (deck.source !== 'downloads' && (track.sourceProvider === 'yandex' || track.sourceProvider === 'deezer')) {
      const session =
        track.sourceProvider === 'yandex'
          ? await engineApi.createYandexPlaybackSession(track.id)
          : await engineApi.createDeezerPlaybackSession(track.id);
      if (!alive()) return;
      link = session.streamUrl ?? '';
    }
    let spotify = false;
    if (deck.drm) {
      stage = STAGE_CDM;
      const bridge = typeof window !== 'undefined' ? window.desktop : undefined;
      if (bridge) {
        const answer = (await bridge.widevine()) as { ready?: boolean; error?: string };
        if (!alive()) return;
        if (!answer?.ready) throw new Error(answer?.error || 'Widevine пока недоступен');
      }
      if (typeof navigator.requestMediaKeySystemAccess !== 'function') throw new Error('EME: requestMediaKeySystemAccess недоступен');
      const access = await navigator.requestMediaKeySystemAccess(WIDEVINE, [
        { initDataTypes: ['cenc'], audioCapabilities: [{ contentType: SPOTIFY_TYPE }] },
      ]);
      if (!alive()) return;
      stage = STAGE_SESSION;
      const session = await engineApi.createWidevinePlaybackSession(track.id);
      if (!alive()) return;
      spotify = session.sourceProvider === 'spotify';
      const raw = spotify ? session.streamUrl : session.manifestUrl;
      if (!raw) throw new Error('Сервер не вернул аудиопоток');
      let stream: string;
      let license: string;
      try {
        stream = resolveAgainstApi(raw);
        license = resolveAgainstApi(session.licenseUrl ?? '');
      } catch {
        throw new Error('Некорректная ссылка Widevine');
      }
      if (!session.licenseUrl || !isTrustedStreamUrl(stream, API_BASE) || !isTrustedStreamUrl(license, API_BASE)) {
        throw new Error('Некорректная ссылка Widevine');
      }
      link = stream;
      licenseUrl = license;
      if (spotify) await attachSpotifyKeys(deck, access, license, { alive });
    }
    if (!link) throw new Error('Сервер не вернул ссылку на аудио.');
    link = withApiBase(link);
    stage = STAGE_START;
    if (deck === current) noteTrackStarted(deck);

    if (deck.drm && spotify) {
      const stream = link;
      const attach = () => {
        deck.spotifyMedia?.dispose();
        deck.spotifyMedia = playSpotifyStream(deck, stream, track, {
          alive,
          ready: () => streamReady(deck),
          fail: (text) => handleDeckError(deck, `${STAGE_START}: ${text}`, false),
        });
      };
      deck.reattach = attach;
      attach();
      return;
    }
    if (isHlsLink(link) || deck.drm) {
      const Hls = (await import('hls.js')).default;
      if (!alive()) return;
      if (!Hls.isSupported()) throw new Error('HLS не поддерживается этим аудиодвижком.');
      const hls = new Hls({
        enableWorker: true,
        maxBufferLength: 30,
        maxMaxBufferLength: 30,
        emeEnabled: deck.drm,
        ...(licenseUrl ? { drmSystems: { [WIDEVINE]: { licenseUrl } } } : {}),
      });
      deck.hls = hls;
      hls.on(Hls.Events.MANIFEST_PARSED, () => {
        if (alive()) streamReady(deck);
      });
      hls.on(Hls.Events.ERROR, (_event, data) => {
        if (!alive() || !data.fatal) return;
        const manifest = data.details === 'manifestParsingError' || data.details === 'manifestLoadError';
        handleDeckError(deck, hlsErrorText(data as unknown as HlsErrorData, deck.drm), !deck.drm && deck.source !== 'downloads' && manifest);
      });
      hls.loadSource(link);
      hls.attachMedia(deck.media);
      deck.reattach = () => {
        hls.detachMedia();
        hls.attachMedia(deck.media);
      };
      return;
    }
    deck.media.src = link;
    deck.loaded = true;
    deck.media.load();
    deck.reattach = () => deck.media.load();
    streamReady(deck);
  } catch (error) {
    if (!alive()) return;
    handleDeckError(deck, `${stage}: ${redactError(error)}`, false);
  }
}

async function attachSpotifyKeys(deck: Deck, access: MediaKeySystemAccess, licenseUrl: string, loading: Loading): Promise<void> {
  const keys = await access.createMediaKeys();
  if (!loading.alive()) return;
  const media = deck.media;
  await media.setMediaKeys(keys);
  let asked = false;
  const fail = (error: unknown) => {
    if (loading.alive()) handleDeckError(deck, `${STAGE_START}: ${redactError(error)}`, false);
  };
  media.addEventListener('encrypted', (event) => {
    if (asked || !event.initData || !loading.alive()) return;
    asked = true;
    const session = keys.createSession();
    session.addEventListener('message', (message) => {
      void (async () => {
        const response = await fetch(licenseUrl, {
          method: 'POST',
          headers: { 'Content-Type': 'application/octet-stream' },
          body: message.message,
        });
        if (!response.ok) throw new Error(`Лицензия Spotify: HTTP ${response.status}`);
        await session.update(await response.arrayBuffer());
      })().catch(fail);
    });
    session.generateRequest(event.initDataType, event.initData).catch(fail);
  });
}

class Cancelled extends Error {
  constructor() {
    super('Отменено');
    this.name = 'AbortError';
  }
}

interface SpotifyHooks extends Loading {
  ready: () => void;
  fail: (text: string) => void;
}

/** Downloads a protected stream whole into a source buffer (the web view has no other way). */
export function playSpotifyStream(deck: Deck, link: string, track: Track, hooks: SpotifyHooks): SpotifyLoader {
  const abort = new AbortController();
  let disposed = false;
  let objectUrl: string | null = null;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  const media = deck.media;

  const once = (target: EventTarget, ok: string, bad?: string, badText?: string) =>
    new Promise<void>((resolve, reject) => {
      const cleanup = () => {
        target.removeEventListener(ok, onOk);
        if (bad) target.removeEventListener(bad, onBad);
        abort.signal.removeEventListener('abort', onAbort);
      };
      const onOk = () => {
        cleanup();
        resolve();
      };
      const onBad = () => {
        cleanup();
        reject(new Error(badText));
      };
      const onAbort = () => {
        cleanup();
        reject(new Cancelled());
      };
      target.addEventListener(ok, onOk);
      if (bad) target.addEventListener(bad, onBad);
      abort.signal.addEventListener('abort', onAbort);
    });

  const run = async () => {
    if (typeof MediaSource === 'undefined' || !MediaSource.isTypeSupported(SPOTIFY_TYPE)) {
      throw new Error('Браузер не поддерживает формат аудио Spotify.');
    }
    const source = new MediaSource();
    objectUrl = URL.createObjectURL(source);
    media.src = objectUrl;
    media.load();
    await once(source, 'sourceopen');
    const buffer = source.addSourceBuffer(SPOTIFY_TYPE);
    const response = await fetch(link, { signal: abort.signal });
    if (response.status !== 200 || !response.body) throw new Error(`Не удалось загрузить поток Spotify (HTTP ${response.status}).`);
    reader = response.body.getReader();
    let total = 0;
    let chunks = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (!value || value.byteLength === 0) continue;
      total += value.byteLength;
      if (total > SPOTIFY_LIMIT_BYTES) throw new Error('Аудиопоток Spotify слишком большой.');
      const appended = once(buffer, 'updateend', 'error', 'Не удалось обработать аудиопоток Spotify.');
      try {
        buffer.appendBuffer(value as Uint8Array<ArrayBuffer>);
      } catch (error) {
        abort.abort();
        throw error;
      }
      await appended;
      chunks += 1;
      if (chunks === 1) {
        const duration = (track.durationMs ?? 0) / 1000;
        if (duration > 0 && source.readyState === 'open') {
          source.duration = Math.max(Number.isFinite(source.duration) ? source.duration : 0, duration);
        }
        hooks.ready();
      }
    }
    if (chunks === 0) throw new Error('Spotify вернул пустой аудиопоток.');
    if (source.readyState === 'open') source.endOfStream();
  };

  run().catch((error: unknown) => {
    if (disposed || !hooks.alive()) return;
    const message = error instanceof Error && error.message ? error.message : 'Не удалось воспроизвести Spotify.';
    hooks.fail(message);
  });

  return {
    dispose() {
      disposed = true;
      abort.abort();
      reader?.cancel().catch(() => undefined);
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    },
  };
}

// ---- Preloading ----

export function schedulePreload(): void {
  if (preloadScheduled) return;
  preloadScheduled = true;
  setTimeout(preloadNeighbours, 0);
}

function preloadNeighbours(): void {
  preloadScheduled = false;
  const s = appStore.getState();
  if (!s.session || !current?.loaded) return;
  const neighbours = neighbourEntries(s.queue as PlayerEntry[], s.activeKey, s.settings.repeat);
  const wanted = new Set(neighbours.map((e) => e.key));
  const spare = (d: Deck) => d !== current && d !== outgoing;
  for (const deck of decks) if (spare(deck) && deck.key && !wanted.has(deck.key)) resetDeck(deck);
  for (const entry of neighbours) {
    if (decks.some((d) => d.key === entry.key)) continue;
    const free = decks.find((d) => spare(d) && !d.key);
    if (!free) break;
    void loadDeck(free, entry, 0, false, false, false);
  }
}

// ---- Playing an entry ----

export async function playKey(key: string, start = 0, retry = false, keepSkipList = false, resume = false): Promise<void> {
  const s = appStore.getState();
  if (!canPlay(s)) return;
  const entry = findEntry(key);
  if (!entry) return;
  createDecks();
  endCrossfade();
  crossfadeArmed = false;
  crossfadeDone = false;
  if (!keepSkipList) {
    failedTrackIds.clear();
    retryUsed = false;
  }
  const previousKey = s.activeKey;
  let deck: Deck | undefined;
  let preloaded = false;
  if (!retry && start === 0) deck = decks.find((d) => d !== current && d.key === key && !d.error);
  current.listening.pause(snapshotOf(current));
  if (deck) {
    rewindDeck(current);
    setCurrent(deck);
    preloaded = true;
  } else if (current.key === key) {
    deck = current;
  } else {
    rewindDeck(current);
    const near = new Set(neighbourEntries(s.queue, previousKey, s.settings.repeat).map((e) => e.key));
    const old = current;
    deck = decks.find((d) => d !== old && !(d.key && near.has(d.key))) ?? decks.find((d) => d !== old)!;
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
  if (!decks.length) return;
  if (crossfade) {
    const cf = crossfade;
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
        outgoing = null;
        rewindDeck(leaving, 'ended');
        schedulePreload();
      }
    }
    if (progressIn >= 1) endCrossfade('ended');
    return;
  }
  const s = appStore.getState();
  const media = current.media;
  const step = crossfadeStep({
    crossfade: s.settings.crossfade === true,
    repeat: s.settings.repeat,
    sleepAtEnd: s.sleepAtEnd,
    done: crossfadeDone,
    armed: crossfadeArmed,
    playing: isPlaying(current),
    duration: media.duration,
    currentTime: media.currentTime,
  });
  if (step === 'arm') crossfadeArmed = true;
  if (step !== 'try') return;
  crossfadeArmed = false;
  crossfadeDone = true;
  const remaining = media.duration - media.currentTime;
  const index = s.queue.findIndex((e) => e.key === s.activeKey);
  const at = nextIndex(index, s.queue.length, s.settings.repeat, true);
  const nextEntry = at === null ? undefined : s.queue[at];
  const ready = nextEntry ? decks.find((d) => d !== current && d.key === nextEntry.key) : undefined;
  if (!ready || !canStartCrossfade(remaining, readyForCrossfade(ready), current.drm && ready.drm)) return;
  startCrossfade(ready, remaining);
}

function startCrossfade(next: Deck, duration: number): void {
  const leaving = current;
  outgoing = leaving;
  setCurrent(next);
  next.wantPlay = true;
  next.position = 0;
  selectListening(next, false);
  next.output?.reset();
  next.output?.setRamp(0);
  crossfade = {
    incoming: next,
    outgoing: leaving,
    incomingStart: next.media.currentTime,
    outgoingStart: leaving.media.currentTime,
    duration,
    started: false,
  };
  crossfadeArmed = false;
  crossfadeDone = false;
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

export function toggle(): void {
  const s = appStore.getState();
  if (!canPlay(s)) return;
  if (s.playing || s.buffering) {
    pause();
    return;
  }
  createDecks();
  if (current.key && current.key === s.activeKey && current.loaded && !current.error) {
    current.wantPlay = true;
    armStallTimer(current);
    void startPlayback(current);
    return;
  }
  const key = s.activeKey && findEntry(s.activeKey) ? s.activeKey : (s.queue[0]?.key ?? null);
  if (key) void playKey(key, key === s.activeKey ? s.position : 0, false, false, true);
}

export function pause(): void {
  createDecks();
  endCrossfade();
  current.wantPlay = false;
  current.listening.pause(snapshotOf(current));
  current.media.pause();
  clearStallTimer(current);
  setAppState({ playing: false, buffering: false });
}

export function next(endOfTrack = false): void {
  const s = appStore.getState();
  const index = s.queue.findIndex((e) => e.key === s.activeKey);
  const at = nextIndex(index, s.queue.length, s.settings.repeat, endOfTrack);
  if (at === null) {
    pause();
    return;
  }
  retryUsed = false;
  void playKey(s.queue[at].key);
}

export function previous(): void {
  createDecks();
  const s = appStore.getState();
  if (current.media.currentTime > 3) {
    seek(0);
    return;
  }
  const index = s.queue.findIndex((e) => e.key === s.activeKey);
  if (index > 0) void playKey(s.queue[index - 1].key);
  else if (s.settings.repeat === 'all' && s.queue.length) void playKey(s.queue[s.queue.length - 1].key);
  else seek(0);
}

export function seek(target: number): void {
  createDecks();
  const media = current.media;
  if (!Number.isFinite(target) || !Number.isFinite(media.duration)) return;
  endCrossfade();
  crossfadeArmed = false;
  crossfadeDone = false;
  const t = Math.min(Math.max(0, target), media.duration);
  current.listening.pause(snapshotOf(current));
  media.currentTime = t;
  current.listening.reset(snapshotOf(current));
  setAppState({ position: t });
}

/** Per-second work: listening samples of the sounding decks. */
export function sampleListening(): void {
  for (const deck of [current, outgoing]) {
    if (deck) deck.listening.sample(snapshotOf(deck), isPlaying(deck));
  }
}

export function applyOutputSettings(settings: OutputSettings): void {
  for (const deck of decks) deck.output?.apply(settings);
}

export function clearCrossfadeFlags(): void {
  crossfadeArmed = false;
  crossfadeDone = false;
}

let ticking = false;
export function startCrossfadeTicks(): void {
  if (ticking) return;
  ticking = true;
  setInterval(crossfadeTick, 50);
}
