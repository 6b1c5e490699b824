import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Track } from '../api/types';
import {
  drmTrackIds,
  isDrmTrack,
  LOCAL_ONLY_FROM_DOWNLOADS,
  parseServiceStreamUrl,
  playableTrackFor,
  PROFILE_TRACK_FAILURE,
  refreshTrackStream,
  resolvePlayableTrack,
  resolveTrackForPlayback,
  sameTrack,
  type TrackApi,
} from './tracks';

const U1 = '11111111-1111-4111-8111-111111111111';
const U2 = '22222222-2222-4222-9222-222222222222';
// The API base of the unit build is https://api.test/api.
const ORIGIN = 'https://api.test';

const t = (fields: Partial<Track>): Track => ({ id: 'x', artist: 'A', title: 'T', ...fields });

describe('sameTrack', () => {
  const entry = { account: '100001', id: 'e1', source: 'liked' };
  it.each<[string, Track | null, Track | null, boolean]>([
    ['a missing side', null, t({}), false],
    [
      'profile entries that match',
      t({ id: 'a', publicProfileEntry: entry }),
      t({ id: 'b', publicProfileEntry: { ...entry } }),
      true,
    ],
    [
      'profile entries of other playlists',
      t({ id: 'a', publicProfileEntry: { ...entry, playlistId: 'p' } }),
      t({ id: 'a', publicProfileEntry: entry }),
      false,
    ],
    [
      'same id and provider',
      t({ id: U1, sourceProvider: 'soundcloud' }),
      t({ id: U1, sourceProvider: 'soundcloud' }),
      true,
    ],
    [
      'same id, other provider',
      t({ id: U1, sourceProvider: 'yandex' }),
      t({ id: U1, sourceProvider: 'deezer' }),
      false,
    ],
    [
      'catalog id against resolved track of the same source id',
      t({ id: '555', sourceProvider: 'yandex' }),
      t({ id: U1, sourceProvider: 'yandex', sourceTrackId: '555' }),
      true,
    ],
    [
      'two service ids without source ids',
      t({ id: U1, sourceProvider: 'yandex' }),
      t({ id: U2, sourceProvider: 'yandex' }),
      false,
    ],
    [
      'soundcloud source ids do not count',
      t({ id: U1, sourceProvider: 'soundcloud', sourceTrackId: '9' }),
      t({ id: U2, sourceProvider: 'soundcloud', sourceTrackId: '9' }),
      false,
    ],
    [
      'same canonical soundcloud link',
      t({ id: U1, soundcloudUrl: 'https://m.soundcloud.com/lumen-drift/first%20light/' }),
      t({ id: U2, soundcloudUrl: 'http://soundcloud.com/lumen-drift/first light' }),
      true,
    ],
    [
      'a text entry never matches by link',
      t({ id: 'txt1', resolvedTrackId: null, soundcloudUrl: 'https://soundcloud.com/a/b' }),
      t({ id: U2, soundcloudUrl: 'https://soundcloud.com/a/b' }),
      false,
    ],
    [
      'a playlist entry never matches by link',
      t({
        id: U1,
        playlistEntry: { playlistId: 'p', entryId: 'e', trackId: 'x' },
        soundcloudUrl: 'https://soundcloud.com/a/b',
      }),
      t({ id: U2, soundcloudUrl: 'https://soundcloud.com/a/b' }),
      false,
    ],
    [
      'links of another host',
      t({ id: U1, soundcloudUrl: 'https://evil.com/a/b' }),
      t({ id: U2, soundcloudUrl: 'https://evil.com/a/b' }),
      false,
    ],
  ])('%s', (_name, a, b, expected) => {
    expect(sameTrack(a, b)).toBe(expected);
    expect(sameTrack(b, a)).toBe(expected);
  });
});

describe('playableTrackFor', () => {
  it('plays everything unchanged from the downloads', () => {
    const local = t({ id: 'local:1', streamUrl: 'zvk-media://audio/1' });
    expect(playableTrackFor(local, 'downloads')).toBe(local);
  });
  it('refuses local files from other sources', () => {
    expect(() => playableTrackFor(t({ id: 'local:1' }), 'library')).toThrow(LOCAL_ONLY_FROM_DOWNLOADS);
  });
  it('sends a stored download from another list online', () => {
    const stored = t({ id: U1, streamUrl: 'zvk-media://audio/job' });
    expect(playableTrackFor(stored, 'queue')).toEqual({ ...stored, streamUrl: '' });
    expect(stored.streamUrl).toBe('zvk-media://audio/job');
  });
  it('leaves other tracks alone', () => {
    const track = t({ id: U1, streamUrl: 'https://x/y' });
    expect(playableTrackFor(track, 'library')).toBe(track);
  });
});

function fakeApi(overrides: Partial<TrackApi> = {}) {
  const answer = (name: string) =>
    vi.fn(
      async (...args: unknown[]) =>
        ({ id: U2, artist: 'served', title: 'served', via: name, args }) as unknown as Track,
    );
  return {
    resolvePublicProfileTrack: answer('profile'),
    resolvePlaylistEntry: answer('entry'),
    getPlaybackTrack: answer('playback'),
    resolveSpotifyTrack: answer('spotify'),
    resolveYandexTrack: answer('yandex'),
    resolveDeezerTrack: answer('deezer'),
    resolveTrack: answer('resolve'),
    ...overrides,
  };
}

describe('resolveTrackForPlayback rule table', () => {
  const entry = { account: '100001', id: 'e1', source: 'liked' };
  it.each<[string, Track, string | null, unknown[] | null, Partial<Track>]>([
    [
      'public profile entry',
      t({ id: 'profile:x', publicProfileEntry: entry, likeBlocked: true }),
      'profile',
      [entry],
      { publicProfileEntry: entry, likeBlocked: true },
    ],
    ['local file', t({ id: 'local:7' }), null, null, { id: 'local:7' }],
    ['stored download', t({ id: U1, streamUrl: 'zvk-media://audio/j' }), null, null, { id: U1 }],
    [
      'playlist entry',
      t({
        id: 'e9',
        artist: 'Mine',
        title: 'Edited',
        playlistEntry: { playlistId: 'p1', entryId: 'e9', trackId: 'e9' },
      }),
      'entry',
      ['p1', 'e9'],
      { artist: 'Mine', title: 'Edited' },
    ],
    [
      'a resolved playlist entry is used as it is',
      t({ id: U1, streamUrl: 'https://s/x', playlistEntry: { playlistId: 'p1', entryId: 'e9', trackId: U1 } }),
      null,
      null,
      { id: U1, playlistEntry: undefined },
    ],
    [
      'yandex with a backend id',
      t({ id: '55', sourceProvider: 'yandex', backendTrackId: U1 }),
      'playback',
      [U1],
      { artist: 'served' },
    ],
    ['deezer with a service id', t({ id: U1, sourceProvider: 'deezer' }), 'playback', [U1], {}],
    ['spotify catalog item', t({ id: 'sp1', sourceProvider: 'spotify', sourceTrackId: 'sp9' }), 'spotify', ['sp9'], {}],
    ['yandex catalog item without source id', t({ id: 'y5', sourceProvider: 'yandex' }), 'yandex', ['y5'], {}],
    ['deezer catalog item', t({ id: 'd5', sourceProvider: 'deezer' }), 'deezer', ['d5'], {}],
    [
      'service track with a link',
      t({ id: U1, sourceProvider: 'soundcloud', streamUrl: 'https://s/x' }),
      null,
      null,
      { id: U1 },
    ],
    ['service track marked for DRM playback', t({ id: U1, playbackMode: 'widevine' }), null, null, { id: U1 }],
    [
      'soundcloud link',
      t({ id: 'sc', artist: 'Mine', title: 'Mine', soundcloudUrl: 'https://soundcloud.com/a/b' }),
      'resolve',
      [{ soundcloudUrl: 'https://soundcloud.com/a/b' }],
      { artist: 'Mine', title: 'Mine' },
    ],
    [
      'text entry by name',
      t({ id: 'txt', artist: 'Ar', title: 'Ti', resolvedTrackId: null }),
      'resolve',
      [{ artist: 'Ar', title: 'Ti' }],
      { artist: 'Ar' },
    ],
    [
      'service id without link',
      t({ id: U1, artist: 'Ar', title: 'Ti', streamUrl: '' }),
      'resolve',
      [{ artist: 'Ar', title: 'Ti' }],
      {},
    ],
  ])('%s', async (_name, track, via, args, expected) => {
    const api = fakeApi();
    const out = (await resolveTrackForPlayback(track, api)) as Track & { via?: string; args?: unknown[] };
    expect(out.via ?? null).toBe(via);
    if (args) expect(out.args).toEqual(args);
    for (const [key, value] of Object.entries(expected)) expect(out[key]).toEqual(value);
  });

  it('fails with the profile message when the client cannot resolve profile tracks', async () => {
    const api = fakeApi();
    delete (api as Partial<TrackApi>).resolvePublicProfileTrack;
    await expect(
      resolveTrackForPlayback(t({ publicProfileEntry: { account: '1', id: 'e', source: 'liked' } }), api),
    ).rejects.toThrow(PROFILE_TRACK_FAILURE);
  });

  it('resolvePlayableTrack keeps the input mark, or its absence', async () => {
    const api = fakeApi({ resolveTrack: vi.fn(async () => t({ id: U2, likeBlocked: true })) });
    expect((await resolvePlayableTrack(t({ id: 'a', likeBlocked: false }), api)).likeBlocked).toBe(false);
    expect('likeBlocked' in (await resolvePlayableTrack(t({ id: 'a' }), api))).toBe(false);
  });
});

describe('parseServiceStreamUrl', () => {
  it.each<[string, string, unknown]>([
    ['legacy form', `${ORIGIN}/tracks/${U1}/stream`, { id: U1, form: 'stream', legacy: true }],
    ['playlist form', `${ORIGIN}/tracks/${U1}/stream.m3u8`, { id: U1, form: 'stream.m3u8', legacy: false }],
    ['hls form', `${ORIGIN}/tracks/${U1.toUpperCase()}/hls`, { id: U1.toUpperCase(), form: 'hls', legacy: false }],
    ['relative to the base', `/tracks/${U1}/stream`, { id: U1, form: 'stream', legacy: true }],
    ['query kept out of the path', `${ORIGIN}/tracks/${U1}/stream?exp=1`, { id: U1, form: 'stream', legacy: true }],
    ['other origin', `https://cdn.test/tracks/${U1}/stream`, null],
    ['other port', `https://api.test:8443/tracks/${U1}/stream`, null],
    ['not a uuid', `${ORIGIN}/tracks/123/stream`, null],
    ['four segments', `${ORIGIN}/api/tracks/${U1}/stream`, null],
    ['unknown form', `${ORIGIN}/tracks/${U1}/download`, null],
    ['trailing slash', `${ORIGIN}/tracks/${U1}/stream/`, null],
    ['empty', '', null],
  ])('%s', (_name, streamUrl, expected) => {
    expect(parseServiceStreamUrl({ streamUrl })).toEqual(expected);
  });
});

describe('refreshTrackStream', () => {
  it('leaves local, stored and current tracks alone unless forced', async () => {
    const api = fakeApi();
    const current = t({ id: U1, streamUrl: `${ORIGIN}/tracks/${U1}/hls` });
    expect(await refreshTrackStream(t({ id: 'local:1' }), api, true)).toEqual(t({ id: 'local:1' }));
    expect(await refreshTrackStream(t({ id: U1, streamUrl: 'zvk-media://audio/1' }), api, true)).toMatchObject({
      id: U1,
    });
    expect(await refreshTrackStream(current, api, false)).toBe(current);
    expect(api.getPlaybackTrack).not.toHaveBeenCalled();
  });

  it('refreshes a legacy link by its id, keeping names and the profile entry', async () => {
    const api = fakeApi();
    const entry = { account: '1', id: 'e', source: 'liked' };
    const out = await refreshTrackStream(
      t({
        id: 'profile:x',
        artist: 'Mine',
        title: 'Own',
        streamUrl: `${ORIGIN}/tracks/${U1}/stream`,
        publicProfileEntry: entry,
      }),
      api,
    );
    expect(api.getPlaybackTrack).toHaveBeenCalledWith(U1);
    expect(out).toMatchObject({ artist: 'Mine', title: 'Own', publicProfileEntry: entry });
  });

  it.each<[string, Track, string, unknown]>([
    [
      'a resolved text entry',
      t({ id: 'txt', resolvedTrackId: U2, streamUrl: 'https://cdn/x' }),
      'getPlaybackTrack',
      U2,
    ],
    ['a service id', t({ id: U1, streamUrl: 'https://cdn/x' }), 'getPlaybackTrack', U1],
    ['nothing but names', t({ id: 'q', artist: 'Ar', title: 'Ti' }), 'resolveTrack', { artist: 'Ar', title: 'Ti' }],
  ])('forced refresh of %s', async (_name, track, method, arg) => {
    const api = fakeApi();
    await refreshTrackStream(track, api, true);
    expect(api[method as 'getPlaybackTrack']).toHaveBeenCalledWith(arg);
  });
});

describe('isDrmTrack', () => {
  afterEach(() => drmTrackIds.clear());
  it('marks spotify, widevine and remembered ids', () => {
    expect(isDrmTrack(t({ sourceProvider: 'spotify' }))).toBe(true);
    expect(isDrmTrack(t({ playbackMode: 'widevine' }))).toBe(true);
    expect(isDrmTrack(t({ id: U1 }))).toBe(false);
    drmTrackIds.add(U1);
    expect(isDrmTrack(t({ id: U1 }))).toBe(true);
  });
});
