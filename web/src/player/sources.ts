// Where a deck's sound comes from: a plain stream on the element, HLS through hls.js, or a
// protected stream (the key system and the service's session first, then HLS with keys or a
// stream downloaded whole into a source buffer). The engine decides when to load; this
// module knows how.
import type Hls from 'hls.js';
import type * as serviceApi from '../api/endpoints';
import type { Track } from '../api/types';
import { hlsErrorText, isTrustedStreamUrl, type HlsErrorData } from './errors';
import { createHlsHold, fetchWhole } from './heldStreams';
import {
  attachProtectedKeys,
  playProtectedStream,
  SPOTIFY_TYPE,
  WIDEVINE,
  type ProtectedLoader,
} from './protectedMedia';
import type { QueueSource } from './queue';

const STAGE_CDM = 'Инициализация Widevine CDM';
const STAGE_SESSION = 'Создание Widevine playback-сессии';
export const STAGE_START = 'Запуск аудиопотока';

interface HlsInstance {
  destroy(): void;
}

/** The part of a deck a stream is attached to. */
export interface SourceDeck {
  media: HTMLAudioElement;
  source: QueueSource;
  drm: boolean;
  loaded: boolean;
  hls: HlsInstance | null;
  spotifyMedia: ProtectedLoader | null;
  /** Attaches the deck's stream to its element again. */
  reattach: (() => void) | null;
  /** A preload's stream kept by the page (see heldStreams.ts); let go with the deck's stream. */
  held: HeldStream | null;
}

/** A plain stream a preloaded deck fetches into memory. */
export interface HeldStream {
  /** The address it comes from. */
  link: string;
  /** Still arriving: the deck has nothing to play from yet. */
  pending: boolean;
  /** Stops the fetch and lets the bytes go. */
  release(): void;
}

/** A deck's load under way: whether it is still the deck's current one, and how far it got. */
export interface Loading {
  alive: () => boolean;
  /** The step a failure is named by. */
  stage: string;
}

/** A track's stream: its address, the licence address of a protected one, and how it plays. */
export interface StreamSource {
  link: string;
  licenseUrl: string | null;
  /** The stream is downloaded whole into a source buffer (else it is HLS with keys). */
  sourceBuffer: boolean;
}

/** The service, the stream library, and the engine's answers to a stream's readiness or failure. */
export interface SourceDeps<D extends SourceDeck> {
  api: Pick<
    typeof serviceApi,
    'createYandexPlaybackSession' | 'createDeezerPlaybackSession' | 'createWidevinePlaybackSession'
  >;
  loadHls: () => Promise<typeof Hls>;
  apiBase: string;
  ready: (deck: D) => void;
  /**
   * Preloads keep what they fetch, to start from it again (a media backend whose waiting
   * element needs a fresh stream); `progress` hears of each piece a kept stream receives.
   */
  hold?: { fetch: typeof fetch; progress: (deck: D) => void };
  /** `mediaError`: the element could not load the stream (worth one more try on a network entry). */
  fail: (deck: D, text: string, mediaError: boolean) => void;
}

// HTMLMediaElement.HAVE_METADATA: the element knows what its stream holds.
const HAVE_METADATA = 1;
/** How long a let-go element may take to learn its metadata before it is let go all the same. */
export const RELEASE_WAIT_MS = 30_000;

/**
 * Lets an element's stream go, then calls `then`. WebKit's GStreamer backend hands a new
 * stream's track list (a stream from memory or a source buffer) to the page's thread and
 * waits there for it, before the element has its metadata; an element let go in that
 * moment, its player torn down on the page's thread, hangs the page for good. So an element
 * still without metadata is let go once it has them, fails, or has had `RELEASE_WAIT_MS`.
 */
export function releaseMedia(media: HTMLMediaElement, then: () => void = () => undefined): void {
  const release = () => {
    media.removeAttribute('src');
    media.load();
    then();
  };
  if (!media.hasAttribute('src') || media.readyState >= HAVE_METADATA || media.error) {
    release();
    return;
  }
  const events = ['loadedmetadata', 'error'];
  const once = () => {
    clearTimeout(timer);
    for (const name of events) media.removeEventListener(name, once);
    release();
  };
  for (const name of events) media.addEventListener(name, once);
  const timer = setTimeout(once, RELEASE_WAIT_MS);
}

function isHlsLink(link: string): boolean {
  return /\.m3u8(\?|$)/i.test(link);
}

export function createSources<D extends SourceDeck>(deps: SourceDeps<D>) {
  function withApiBase(link: string): string {
    return link.startsWith('/') ? deps.apiBase.replace(/\/+$/, '') + link : link;
  }

  function resolveAgainstApi(link: string): string {
    const base = deps.apiBase.endsWith('/') ? deps.apiBase : `${deps.apiBase}/`;
    return new URL(link, base).href;
  }

  /** The stream address of a plain entry; a network Yandex or Deezer entry asks the service for one. */
  async function plainLink(deck: D, track: Track, loading: Loading): Promise<string | null> {
    const link = typeof track.streamUrl === 'string' ? track.streamUrl : '';
    // A stored copy plays from its local address; only a network entry needs a session.
    if (deck.source === 'downloads' || (track.sourceProvider !== 'yandex' && track.sourceProvider !== 'deezer'))
      return link;
    const session =
      track.sourceProvider === 'yandex'
        ? await deps.api.createYandexPlaybackSession(track.id)
        : await deps.api.createDeezerPlaybackSession(track.id);
    if (!loading.alive()) return null;
    return session.streamUrl ?? '';
  }

  /** The protected path: the key system, the service's session and trusted addresses. */
  async function protectedSource(deck: D, track: Track, loading: Loading): Promise<StreamSource | null> {
    loading.stage = STAGE_CDM;
    const bridge = typeof window !== 'undefined' ? window.desktop : undefined;
    if (bridge) {
      const answer = (await bridge.widevine()) as { ready?: boolean; error?: string };
      if (!loading.alive()) return null;
      if (!answer?.ready) throw new Error(answer?.error || 'Widevine пока недоступен');
    }
    if (typeof navigator.requestMediaKeySystemAccess !== 'function')
      throw new Error('EME: requestMediaKeySystemAccess недоступен');
    const access = await navigator.requestMediaKeySystemAccess(WIDEVINE, [
      { initDataTypes: ['cenc'], audioCapabilities: [{ contentType: SPOTIFY_TYPE }] },
    ]);
    if (!loading.alive()) return null;
    loading.stage = STAGE_SESSION;
    const session = await deps.api.createWidevinePlaybackSession(track.id);
    if (!loading.alive()) return null;
    const sourceBuffer = session.sourceProvider === 'spotify';
    const raw = sourceBuffer ? session.streamUrl : session.manifestUrl;
    if (!raw) throw new Error('Сервер не вернул аудиопоток');
    let link: string;
    let licenseUrl: string;
    try {
      link = resolveAgainstApi(raw);
      licenseUrl = resolveAgainstApi(session.licenseUrl ?? '');
    } catch {
      throw new Error('Некорректная ссылка Widevine');
    }
    if (
      !session.licenseUrl ||
      !isTrustedStreamUrl(link, deps.apiBase) ||
      !isTrustedStreamUrl(licenseUrl, deps.apiBase)
    ) {
      throw new Error('Некорректная ссылка Widevine');
    }
    if (sourceBuffer) {
      const fail = (text: string) => deps.fail(deck, `${STAGE_START}: ${text}`, false);
      await attachProtectedKeys(deck.media, access, licenseUrl, { alive: loading.alive, fail });
    }
    return { link, licenseUrl, sourceBuffer };
  }

  /** A protected stream downloaded whole into a source buffer. */
  function playSourceBuffer(deck: D, link: string, track: Track, loading: Loading): void {
    const attach = () => {
      deck.spotifyMedia?.dispose();
      deck.spotifyMedia = playProtectedStream(deck.media, link, track, {
        alive: loading.alive,
        ready: () => deps.ready(deck),
        fail: (text) => deps.fail(deck, `${STAGE_START}: ${text}`, false),
      });
    };
    deck.reattach = attach;
    attach();
  }

  /** An HLS stream through hls.js, with the licence address for a protected one. */
  async function playHls(
    deck: D,
    link: string,
    licenseUrl: string | null,
    loading: Loading,
    preload: boolean,
  ): Promise<void> {
    const { alive } = loading;
    const Hls = await deps.loadHls();
    if (!alive()) return;
    if (!Hls.isSupported()) throw new Error('HLS не поддерживается этим аудиодвижком.');
    // A preload keeps the pieces it fetched and starts from them again.
    const Base = Hls.DefaultConfig?.loader;
    const hold = preload && deps.hold && Base ? createHlsHold(Base) : null;
    const hls = new Hls({
      ...(hold ? { loader: hold.loader } : {}),
      enableWorker: true,
      maxBufferLength: 30,
      maxMaxBufferLength: 30,
      emeEnabled: deck.drm,
      ...(licenseUrl ? { drmSystems: { [WIDEVINE]: { licenseUrl } } } : {}),
    });
    deck.hls = hls;
    hls.on(Hls.Events.MANIFEST_PARSED, () => {
      if (alive()) deps.ready(deck);
    });
    hls.on(Hls.Events.ERROR, (_event, data) => {
      if (!alive() || !data.fatal) return;
      const manifest = data.details === 'manifestParsingError' || data.details === 'manifestLoadError';
      deps.fail(
        deck,
        hlsErrorText(data as unknown as HlsErrorData, deck.drm),
        !deck.drm && deck.source !== 'downloads' && manifest,
      );
    });
    hls.loadSource(link);
    hls.attachMedia(deck.media);
    // Once it sounds (from the kept pieces, or made current before it was ready) it keeps no more.
    if (hold) deck.media.addEventListener('playing', () => hold.stopKeeping(), { once: true });
    deck.reattach = () => {
      hold?.stopKeeping();
      hls.detachMedia();
      hls.attachMedia(deck.media);
    };
  }

  /** A plain stream straight on the element. */
  function playProgressive(deck: D, link: string): void {
    deck.media.src = link;
    deck.loaded = true;
    deck.media.load();
    deck.reattach = () => deck.media.load();
    deps.ready(deck);
  }

  /**
   * A preloaded plain stream fetched whole into memory and played from there; one longer
   * than the hold's limit, or whose fetch fails, preloads on its element as before.
   */
  function holdProgressive(deck: D, link: string, loading: Loading, hold: NonNullable<SourceDeps<D>['hold']>): void {
    const abort = new AbortController();
    let blobUrl: string | null = null;
    const held: HeldStream = {
      link,
      pending: true,
      release() {
        abort.abort();
        if (blobUrl) URL.revokeObjectURL(blobUrl);
        blobUrl = null;
      },
    };
    deck.held = held;
    const mine = () => loading.alive() && deck.held === held;
    const fromLink = () => {
      if (!mine()) return;
      held.release();
      deck.held = null;
      playProgressive(deck, link);
    };
    fetchWhole(hold.fetch, link, abort.signal, () => {
      if (mine()) hold.progress(deck);
    }).then((blob) => {
      if (!mine()) return;
      if (!blob) return fromLink();
      held.pending = false;
      blobUrl = URL.createObjectURL(blob);
      playProgressive(deck, blobUrl);
    }, fromLink);
  }

  /**
   * A preload made current before its kept stream arrived plays from its address at once
   * (the stream's own request); one whose bytes are here keeps them.
   */
  function promote(deck: D): void {
    const held = deck.held;
    if (!held?.pending) return;
    held.release();
    deck.held = null;
    playProgressive(deck, held.link);
  }

  /**
   * WebKitGTK's path from an element into Web Audio stood still under load on an element
   * started again from memory: a deck routed through the graph starts from its address.
   */
  function letGo(deck: D): void {
    const held = deck.held;
    if (!held || held.pending) return;
    deck.held = null;
    deck.media.src = held.link;
    held.release();
  }

  /** The stream of a resolved track; null when the deck moved on meanwhile. */
  async function resolve(deck: D, track: Track, loading: Loading): Promise<StreamSource | null> {
    const link = await plainLink(deck, track, loading);
    if (link === null) return null;
    let source: StreamSource = { link, licenseUrl: null, sourceBuffer: false };
    if (deck.drm) {
      const protectedStream = await protectedSource(deck, track, loading);
      if (!protectedStream) return null;
      source = protectedStream;
    }
    if (!source.link) throw new Error('Сервер не вернул ссылку на аудио.');
    return { ...source, link: withApiBase(source.link) };
  }

  /**
   * Attaches the stream to the deck's element the way its kind plays. A `preload` of a
   * network stream keeps what it fetches (see `hold`); a stored copy is read from disk again.
   */
  async function attach(deck: D, source: StreamSource, track: Track, loading: Loading, preload = false): Promise<void> {
    const hold = preload && deck.source !== 'downloads' ? deps.hold : undefined;
    if (deck.drm && source.sourceBuffer) playSourceBuffer(deck, source.link, track, loading);
    else if (isHlsLink(source.link) || deck.drm)
      await playHls(deck, source.link, source.licenseUrl, loading, hold !== undefined);
    else if (hold) holdProgressive(deck, source.link, loading, hold);
    else playProgressive(deck, source.link);
  }

  return { resolve, attach, promote, letGo };
}
