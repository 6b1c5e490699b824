import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NO_SHARE_ID, parseShareId, SHARE_FAILED, SHARE_GONE, SHARE_RATE_LIMITED, shareRequest } from './shareApi';
import {
  SharePlayer,
  TEXT_HLS_FAILED,
  TEXT_PRESS_PLAY,
  TEXT_TOO_SLOW,
  TEXT_UNSUPPORTED,
  type HlsClass,
  type SharePlayerState,
} from './SharePlayer';

const HEX = '0123456789abcdef0123456789ABCDEF';

describe('parseShareId', () => {
  it.each<[string, string, string, string | null]>([
    ['plain id', `/share/${HEX}`, '', HEX],
    ['trailing slash', `/share/${HEX}/`, '', HEX],
    ['slug before a dash', `/share/first-light-${HEX}`, '', HEX],
    ['slug without a dash', `/share/x${HEX}`, '', null],
    ['31 digits', `/share/${HEX.slice(1)}`, '', null],
    ['not hexadecimal', `/share/${HEX.slice(1)}g`, '', null],
    ['extra segment', `/share/${HEX}/more`, '', null],
    ['other path', `/users/${HEX}`, '', null],
    ['the query wins over the path', `/share/${HEX}`, `?share=song-${'f'.repeat(32)}`, 'f'.repeat(32)],
    ['a bad query hides a good path', `/share/${HEX}`, '?share=nope', null],
    ['query on the page file', '/share.html', `?share=${HEX}`, HEX],
  ])('%s', (_name, path, search, expected) => {
    expect(parseShareId(path, search)).toBe(expected);
  });
  it('has the message for a missing id', () => {
    expect(NO_SHARE_ID).toBe('В ссылке не найден трек. Проверьте адрес.');
  });
});

describe('shareRequest', () => {
  const answer = (status: number, body: unknown) =>
    vi.fn(async (_url: string, _init?: RequestInit) => new Response(JSON.stringify(body), { status }));

  it('asks without credentials and returns a copy of the data', async () => {
    const fetchImpl = answer(200, { data: { title: 'T', nested: { a: 1 } } });
    const data = await shareRequest<{ title: string }>(
      HEX,
      '/playback',
      'POST',
      undefined,
      fetchImpl as unknown as typeof fetch,
    );
    expect(data).toEqual({ title: 'T', nested: { a: 1 } });
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe(`https://api.test/api/shares/${HEX}/playback`);
    expect(init).toMatchObject({ method: 'POST', credentials: 'omit', headers: { Accept: 'application/json' } });
    expect(init?.signal).toBeInstanceOf(AbortSignal);
  });

  it.each([
    [404, SHARE_GONE],
    [429, SHARE_RATE_LIMITED],
    [500, SHARE_FAILED],
    [401, SHARE_FAILED],
  ])('status %i fails with its text', async (status, text) => {
    await expect(
      shareRequest(HEX, '', 'GET', undefined, answer(status, { error: {} }) as unknown as typeof fetch),
    ).rejects.toThrow(text);
  });
});

// ---- Player ----

class FakeAudio extends EventTarget {
  paused = true;
  ended = false;
  currentTime = 0;
  duration = NaN;
  volume = 1;
  muted = false;
  src = '';
  nativeHls = false;
  playResult: () => Promise<void> = async () => {
    this.paused = false;
    this.dispatchEvent(new Event('playing'));
  };
  play = vi.fn(() => this.playResult());
  pause = vi.fn(() => {
    const was = this.paused;
    this.paused = true;
    if (!was) this.dispatchEvent(new Event('pause'));
  });
  load = vi.fn();
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  canPlayType(type: string) {
    return this.nativeHls && type === 'application/vnd.apple.mpegurl' ? 'maybe' : '';
  }
}

function fakeHls(supported = true) {
  const instances: Array<{
    config: Record<string, unknown>;
    handlers: Map<string, (e: string, d: { fatal?: boolean; response?: { code?: number } }) => void>;
    source?: string;
    destroyed: boolean;
  }> = [];
  class Hls {
    static Events = { MANIFEST_PARSED: 'manifestParsed', ERROR: 'error' };
    static isSupported = () => supported;
    record;
    constructor(config: Record<string, unknown> = {}) {
      this.record = { config, handlers: new Map(), destroyed: false } as (typeof instances)[number];
      instances.push(this.record);
    }
    on(event: string, handler: (e: string, d: { fatal?: boolean }) => void) {
      this.record.handlers.set(event, handler);
    }
    loadSource(url: string) {
      this.record.source = url;
    }
    attachMedia() {}
    destroy() {
      this.record.destroyed = true;
    }
  }
  return { Hls: Hls as unknown as HlsClass, instances };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('SharePlayer', () => {
  let audio: FakeAudio;
  let states: Array<[SharePlayerState, string | undefined]>;
  let requests: number;
  let answers: Array<Record<string, unknown>>;
  const inSeconds = (s: number) => new Date(Date.now() + s * 1000).toISOString();

  function makePlayer(hls = fakeHls(), keySystem = async () => true) {
    return new SharePlayer({
      audio: audio as unknown as HTMLAudioElement,
      requestPlayback: async () => {
        requests += 1;
        return answers.shift() ?? { streamUrl: 'https://s/a.mp3', type: 'progressive', expiresAt: inSeconds(3600) };
      },
      loadHls: async () => hls.Hls,
      onState: (state, message) => states.push([state, message]),
      keySystemAvailable: keySystem,
    });
  }

  beforeEach(() => {
    audio = new FakeAudio();
    states = [];
    requests = 0;
    answers = [];
  });
  afterEach(() => vi.useRealTimers());

  it('plays a progressive link through the element and seeks to the start when metadata arrive', async () => {
    const player = makePlayer();
    answers.push({ streamUrl: 'https://s/a.mp3', type: 'progressive', expiresAt: inSeconds(3600) });
    await player.prepare(42);
    expect(audio.src).toBe('https://s/a.mp3');
    audio.duration = 40;
    audio.dispatchEvent(new Event('loadedmetadata'));
    expect(audio.currentTime).toBeCloseTo(39.9);
    expect(states.map((s) => s[0])).toEqual(['loading', 'playing']);
    expect(player.busy).toBe(false);
  });

  it('reuses links 20 s before expiry and asks again 10 s before', async () => {
    const player = makePlayer();
    answers.push({ streamUrl: 'https://s/a.mp3', expiresAt: inSeconds(20) });
    player.toggle();
    await settle();
    expect(requests).toBe(1);
    player.toggle(); // pause
    expect(player.wantsPlayback).toBe(false);
    player.toggle(); // play again with 20 s left
    await settle();
    expect(requests).toBe(1);
    player.toggle();
    player.expiresAt = Date.now() + 10_000;
    player.toggle();
    await settle();
    expect(requests).toBe(2);
  });

  it('plays HLS natively only when there is a stream link', async () => {
    audio.nativeHls = true;
    const hls = fakeHls();
    const player = makePlayer(hls);
    answers.push({ streamUrl: 'https://s/a.m3u8', type: 'hls', expiresAt: inSeconds(3600) });
    await player.prepare(0);
    expect(audio.src).toBe('https://s/a.m3u8');
    expect(hls.instances).toHaveLength(0);

    answers.push({
      streamUrl: null,
      manifestUrl: 'https://s/drm.m3u8',
      type: 'hls',
      drm: { system: 'com.widevine.alpha' },
      licenseUrl: 'https://l',
      expiresAt: inSeconds(3600),
    });
    await player.prepare(0);
    expect(hls.instances).toHaveLength(1);
    expect(hls.instances[0].source).toBe('https://s/drm.m3u8');
    expect(hls.instances[0].config).toMatchObject({
      emeEnabled: true,
      drmSystems: { 'com.widevine.alpha': { licenseUrl: 'https://l' } },
    });
  });

  it('plays HLS through the library, starting when the manifest is parsed', async () => {
    const hls = fakeHls();
    const player = makePlayer(hls);
    answers.push({ streamUrl: 'https://s/a.m3u8', type: 'hls', expiresAt: inSeconds(3600) });
    await player.prepare(12);
    expect(player.ready).toBe(false);
    hls.instances[0].handlers.get('manifestParsed')!('manifestParsed', {});
    await settle();
    expect(player.ready).toBe(true);
    expect(audio.currentTime).toBe(12);
    expect(audio.play).toHaveBeenCalled();
  });

  it('a DRM share fails in a browser without key systems', async () => {
    const player = makePlayer(fakeHls(), async () => false);
    answers.push({
      streamUrl: null,
      type: 'hls',
      manifestUrl: 'https://s/x.m3u8',
      drm: { system: 'com.widevine.alpha' },
      expiresAt: inSeconds(60),
    });
    await player.prepare(0);
    expect(states.at(-1)).toEqual(['error', TEXT_UNSUPPORTED]);
  });

  it('recovers once from a fatal HLS 401, then fails', async () => {
    const hls = fakeHls();
    const player = makePlayer(hls);
    player.wantsPlayback = true;
    answers.push({ streamUrl: 'https://s/a.m3u8', type: 'hls', expiresAt: inSeconds(3600) });
    answers.push({ streamUrl: 'https://s/b.m3u8', type: 'hls', expiresAt: inSeconds(3600) });
    await player.prepare(0);
    hls.instances[0].handlers.get('error')!('error', { fatal: true, response: { code: 401 } });
    await settle();
    expect(requests).toBe(2);
    expect(hls.instances[0].destroyed).toBe(true);
    hls.instances[1].handlers.get('error')!('error', { fatal: true, response: { code: 401 } });
    expect(states.at(-1)).toEqual(['error', TEXT_HLS_FAILED]);
  });

  it('drops a failing HLS instance quietly when playback is not wanted', async () => {
    const hls = fakeHls();
    const player = makePlayer(hls);
    answers.push({ streamUrl: 'https://s/a.m3u8', type: 'hls', expiresAt: inSeconds(3600) });
    await player.prepare(0);
    hls.instances[0].handlers.get('error')!('error', { fatal: true });
    expect(states.map((s) => s[0])).toEqual(['loading']);
    expect(player.busy).toBe(false);
    expect(hls.instances[0].destroyed).toBe(true);
  });

  it('an element error after expiry recovers once per press of play', async () => {
    const player = makePlayer();
    answers.push({ streamUrl: 'https://s/a.mp3', expiresAt: inSeconds(20) });
    player.toggle();
    await settle();
    player.expiresAt = Date.now() - 1;
    audio.currentTime = 30;
    audio.dispatchEvent(new Event('error'));
    await settle();
    expect(requests).toBe(2);
    player.expiresAt = Date.now() - 1;
    audio.dispatchEvent(new Event('error'));
    expect(states.at(-1)?.[0]).toBe('error');
  });

  it('a blocked autoplay leaves the player paused with a hint', async () => {
    audio.playResult = async () => {
      throw Object.assign(new Error('blocked'), { name: 'NotAllowedError' });
    };
    const player = makePlayer();
    await player.prepare(0);
    expect(states.at(-1)).toEqual(['paused', TEXT_PRESS_PLAY]);
    expect(player.busy).toBe(false);
  });

  it('fails after 30 s of loading', async () => {
    vi.useFakeTimers();
    audio.playResult = async () => undefined; // never starts playing
    const player = makePlayer();
    await player.prepare(0);
    vi.advanceTimersByTime(30_000);
    expect(states.at(-1)).toEqual(['error', TEXT_TOO_SLOW]);
  });

  it('a late answer after destroy changes nothing', async () => {
    let release!: (v: Record<string, unknown>) => void;
    const player = new SharePlayer({
      audio: audio as unknown as HTMLAudioElement,
      requestPlayback: () => new Promise((r) => (release = r)),
      loadHls: async () => fakeHls().Hls,
      onState: (s, m) => states.push([s, m]),
    });
    const pending = player.prepare(0);
    player.destroy();
    release({ streamUrl: 'https://s/a.mp3' });
    await pending;
    expect(audio.src).toBe('');
    expect(states.map((s) => s[0])).toEqual(['loading']);
  });

  it('seeks only when ready, clamps the target, and sets the volume', async () => {
    const player = makePlayer();
    expect(player.seek(5)).toBe(false);
    await player.prepare(0);
    audio.duration = 100;
    expect(player.seek(500)).toBe(true);
    expect(audio.currentTime).toBe(100);
    expect(player.seek(Number.NaN)).toBe(false);
    player.setVolume(2);
    expect([audio.volume, audio.muted]).toEqual([1, false]);
    player.setVolume(0);
    expect([audio.volume, audio.muted]).toEqual([0, true]);
  });
});
