// The share page's small player: one audio element, fresh links per preparation.
import type { SharePlayback } from './shareApi';

export type SharePlayerState = 'idle' | 'loading' | 'playing' | 'paused' | 'ended' | 'error';

export const LOAD_LIMIT_MS = 30_000;
/** Links closer than this to their expiry are asked for again before playing. */
export const LINK_MARGIN_MS = 15_000;

export const TEXT_TOO_SLOW = 'Загрузка заняла слишком много времени. Попробуйте ещё раз.';
export const TEXT_UNSUPPORTED = 'Этот браузер не поддерживает формат воспроизведения трека.';
export const TEXT_HLS_FAILED = 'Трек сейчас недоступен или браузер не поддерживает его формат.';
export const TEXT_LOAD_FAILED = 'Не удалось загрузить трек.';
export const TEXT_PRESS_PLAY = 'Нажмите Play, чтобы начать воспроизведение.';
export const TEXT_START_FAILED = 'Не удалось запустить аудио. Попробуйте ещё раз.';
export const TEXT_PLAY_FAILED = 'Не удалось воспроизвести трек. Попробуйте ещё раз.';

/** The part of hls.js this player uses. */
export interface HlsInstance {
  on(event: string, handler: (event: string, data: { fatal?: boolean; response?: { code?: number } }) => void): void;
  loadSource(url: string): void;
  attachMedia(media: HTMLMediaElement): void;
  destroy(): void;
}
export interface HlsClass {
  new (config?: Record<string, unknown>): HlsInstance;
  isSupported(): boolean;
  Events: { MANIFEST_PARSED: string; ERROR: string };
}

export interface SharePlayerOptions {
  audio: HTMLAudioElement;
  requestPlayback: () => Promise<SharePlayback>;
  loadHls: () => Promise<HlsClass>;
  onState: (state: SharePlayerState, message?: string) => void;
  /** Whether the browser offers a key system (Encrypted Media Extensions). */
  keySystemAvailable?: (system: string) => Promise<boolean>;
}

export function parseExpiry(text: unknown): number {
  if (typeof text !== 'string') return 0;
  const at = Date.parse(text);
  return Number.isNaN(at) ? 0 : at;
}

export async function browserKeySystem(system: string): Promise<boolean> {
  const request = typeof navigator === 'undefined' ? undefined : navigator.requestMediaKeySystemAccess;
  if (typeof request !== 'function') return false;
  try {
    await request.call(navigator, system, [
      { audioCapabilities: [{ contentType: 'audio/mp4; codecs="mp4a.40.2"' }], initDataTypes: ['cenc'] },
    ]);
    return true;
  } catch {
    return false;
  }
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

export class SharePlayer {
  readonly audio: HTMLAudioElement;
  private readonly requestPlayback: SharePlayerOptions['requestPlayback'];
  private readonly loadHls: SharePlayerOptions['loadHls'];
  private readonly onState: SharePlayerOptions['onState'];
  private readonly keySystemAvailable: NonNullable<SharePlayerOptions['keySystemAvailable']>;
  generation = 0;
  expiresAt = 0;
  ready = false;
  busy = false;
  recoveries = 0;
  destroyed = false;
  wantsPlayback = false;
  private loadTimer: ReturnType<typeof setTimeout> | null = null;
  private hls: HlsInstance | null = null;
  private startListener: (() => void) | null = null;
  private readonly detach: () => void;

  constructor(options: SharePlayerOptions) {
    this.audio = options.audio;
    this.requestPlayback = options.requestPlayback;
    this.loadHls = options.loadHls;
    this.onState = options.onState;
    this.keySystemAvailable = options.keySystemAvailable ?? browserKeySystem;
    const handlers: Array<[string, () => void]> = [
      ['playing', () => this.onPlaying()],
      ['pause', () => this.onPause()],
      ['ended', () => this.onEnded()],
      ['error', () => this.onError()],
    ];
    for (const [name, handler] of handlers) this.audio.addEventListener(name, handler);
    this.detach = () => {
      for (const [name, handler] of handlers) this.audio.removeEventListener(name, handler);
    };
  }

  private linksExpired(): boolean {
    return this.expiresAt <= Date.now();
  }

  private clearTimer(): void {
    if (this.loadTimer !== null) clearTimeout(this.loadTimer);
    this.loadTimer = null;
  }

  private armTimer(generation: number): void {
    this.clearTimer();
    this.loadTimer = setTimeout(() => {
      this.loadTimer = null;
      if (generation === this.generation && this.busy && !this.destroyed) this.fail(TEXT_TOO_SLOW);
    }, LOAD_LIMIT_MS);
  }

  private destroyHls(): void {
    const hls = this.hls;
    this.hls = null;
    hls?.destroy();
  }

  private dropStartListener(): void {
    if (this.startListener) this.audio.removeEventListener('loadedmetadata', this.startListener);
    this.startListener = null;
  }

  private emptyElement(): void {
    this.audio.pause();
    this.audio.removeAttribute('src');
    this.audio.load();
  }

  setVolume(volume: number): void {
    if (!Number.isFinite(volume)) return;
    const value = Math.min(1, Math.max(0, volume));
    this.audio.volume = value;
    this.audio.muted = value === 0;
  }

  seek(target: number): boolean {
    if (!this.ready || this.busy || !Number.isFinite(target)) return false;
    const duration = this.audio.duration;
    if (!Number.isFinite(duration) || duration <= 0) return false;
    this.audio.currentTime = Math.min(duration, Math.max(0, target));
    return true;
  }

  toggle(): void {
    if (this.busy || this.destroyed) return;
    if (!this.audio.paused && !this.audio.ended) {
      this.wantsPlayback = false;
      this.audio.pause();
      return;
    }
    this.wantsPlayback = true;
    this.recoveries = 0;
    const ended = this.audio.ended;
    const start = ended ? 0 : this.audio.currentTime || 0;
    if (this.ready && this.expiresAt - Date.now() > LINK_MARGIN_MS) {
      if (ended) this.audio.currentTime = 0;
      void this.play();
      return;
    }
    void this.prepare(start);
  }

  async play(): Promise<void> {
    const generation = this.generation;
    try {
      await this.audio.play();
    } catch (error) {
      if (this.destroyed || generation !== this.generation) return;
      if ((error as { name?: string } | null)?.name === 'NotAllowedError') {
        this.busy = false;
        this.onState('paused', TEXT_PRESS_PLAY);
      } else {
        this.fail(TEXT_START_FAILED);
      }
    }
  }

  async prepare(start = 0): Promise<void> {
    this.generation += 1;
    const generation = this.generation;
    this.clearTimer();
    this.busy = true;
    this.ready = false;
    this.onState('loading');
    this.destroyHls();
    this.emptyElement();
    this.dropStartListener();
    const current = () => !this.destroyed && generation === this.generation;
    try {
      const answer = (await this.requestPlayback()) ?? {};
      if (!current()) return;
      this.expiresAt = parseExpiry(answer.expiresAt);
      this.armTimer(generation);
      const streamUrl = answer.streamUrl || '';
      const native =
        !!streamUrl && (answer.type !== 'hls' || this.audio.canPlayType('application/vnd.apple.mpegurl') !== '');
      if (native) {
        this.ready = true;
        const onMetadata = () => {
          this.dropStartListener();
          if (start > 0) {
            const duration = this.audio.duration;
            this.audio.currentTime = Number.isFinite(duration) ? Math.min(start, Math.max(0, duration - 0.1)) : start;
          }
        };
        this.startListener = onMetadata;
        this.audio.addEventListener('loadedmetadata', onMetadata);
        this.audio.src = streamUrl;
        this.audio.load();
        await this.play();
        return;
      }
      const Hls = await this.loadHls();
      if (!current()) return;
      const drm = !streamUrl;
      const system = answer.drm?.system || 'com.widevine.alpha';
      if (!Hls.isSupported() || (drm && !(await this.keySystemAvailable(system)))) throw new Error(TEXT_UNSUPPORTED);
      if (!current()) return;
      const config: Record<string, unknown> = {};
      if (drm) {
        config.emeEnabled = true;
        config.drmSystems = { [system]: { licenseUrl: answer.licenseUrl ?? '' } };
      }
      const hls = new Hls(config);
      this.hls = hls;
      this.armTimer(generation);
      hls.on(Hls.Events.MANIFEST_PARSED, () => {
        if (this.hls !== hls || !current()) return;
        this.ready = true;
        if (start > 0) this.audio.currentTime = start;
        void this.play();
      });
      hls.on(Hls.Events.ERROR, (_event, data) => {
        if (!data?.fatal || this.hls !== hls || !current()) return;
        if (!this.wantsPlayback) {
          this.clearTimer();
          this.destroyHls();
          this.ready = false;
          this.busy = false;
          return;
        }
        if ((data.response?.code === 401 || this.linksExpired()) && this.recoveries === 0) {
          this.recoveries += 1;
          void this.prepare(this.audio.currentTime || start);
          return;
        }
        this.fail(TEXT_HLS_FAILED);
      });
      hls.loadSource(streamUrl || answer.manifestUrl || '');
      hls.attachMedia(this.audio);
    } catch (error) {
      if (!current()) return;
      this.fail(messageOf(error, TEXT_LOAD_FAILED));
    }
  }

  fail(message: string): void {
    this.dropStartListener();
    this.generation += 1;
    this.clearTimer();
    this.destroyHls();
    this.ready = false;
    this.busy = false;
    this.audio.pause();
    this.onState('error', message);
  }

  destroy(): void {
    this.dropStartListener();
    this.generation += 1;
    this.clearTimer();
    this.destroyHls();
    this.ready = false;
    this.busy = false;
    this.destroyed = true;
    this.wantsPlayback = false;
    this.detach();
    this.emptyElement();
  }

  private onPlaying(): void {
    this.clearTimer();
    this.busy = false;
    this.onState('playing');
  }

  private onPause(): void {
    if (this.busy) return;
    this.wantsPlayback = false;
    this.onState('paused');
  }

  private onEnded(): void {
    this.wantsPlayback = false;
    this.onState('ended');
  }

  private onError(): void {
    if (this.hls || this.destroyed || !this.ready) return;
    if (this.wantsPlayback && this.linksExpired() && this.recoveries === 0) {
      this.recoveries += 1;
      void this.prepare(this.audio.currentTime || 0);
      return;
    }
    this.fail(TEXT_PLAY_FAILED);
  }
}
