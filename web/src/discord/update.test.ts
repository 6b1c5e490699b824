import { describe, expect, it } from 'vitest';
import type { Session } from '../api/types';
import { defaultSettings, type QueueEntry } from '../store';
import {
  buildDiscordUpdate,
  PAUSE_HIDE_MS,
  sameDiscordUpdate,
  splitSoundCloudTitle,
  type DiscordInput,
  type DiscordUpdate,
  type Presence,
} from './update';

const NOW = 1_700_000_000_000;
const session = { token: 't', user: { id: 'u1' } } as unknown as Session;
const entry = (track: Record<string, unknown> = {}, extra: Partial<QueueEntry> = {}): QueueEntry => ({
  key: 'k1',
  track: {
    id: 't1',
    title: 'Song',
    artist: 'Band',
    sourceProvider: 'spotify',
    artworkUrl: 'https://img.example/cover.jpg',
    durationMs: 200_000,
    ...track,
  },
  ...extra,
});
const input = (change: Partial<DiscordInput> = {}, settings: Partial<DiscordInput['settings']> = {}): DiscordInput => ({
  settings: { ...defaultSettings, discordEnabled: true, ...settings },
  session,
  entry: entry(),
  playing: true,
  buffering: false,
  position: 30,
  duration: 180,
  ...change,
});
const presence = (p: Partial<Presence> = {}): Presence => ({
  title: 'Song',
  artist: 'Band',
  name: null,
  displayType: null,
  cover: 'https://img.example/cover.jpg',
  smallImage: 'spotify',
  smallText: 'Spotify',
  startMs: NOW - 30_000,
  endMs: NOW + 150_000,
  ...p,
});

describe('buildDiscordUpdate', () => {
  it.each<[string, DiscordInput, DiscordUpdate | null]>([
    ['setting off', input({}, { discordEnabled: false }), { enabled: false, presence: null }],
    ['signed out, setting on', input({ session: null }), { enabled: true, presence: null }],
    ['no active entry', input({ entry: null }), { enabled: true, presence: null }],
    ['playing', input(), { enabled: true, presence: presence() }],
    ['buffering sends nothing', input({ buffering: true }), null],
    [
      'downloaded entry hidden',
      input({ entry: entry({}, { source: 'downloads' }) }, { discordHideLocal: true }),
      { enabled: true, presence: null },
    ],
    [
      'local stream hidden',
      input({ entry: entry({ streamUrl: 'zvk-media://track/1' }) }, { discordHideLocal: true }),
      { enabled: true, presence: null },
    ],
    [
      'downloaded entry shown when allowed',
      input({ entry: entry({}, { source: 'downloads' }) }),
      { enabled: true, presence: presence() },
    ],
    [
      'name as track',
      input({}, { discordName: 'track' }),
      { enabled: true, presence: presence({ name: 'Song - Band' }) },
    ],
    [
      'name as track without an artist',
      input({ entry: entry({ artist: '' }) }, { discordName: 'track' }),
      { enabled: true, presence: presence({ artist: '' }) },
    ],
    ['name as artist', input({}, { discordName: 'artist' }), { enabled: true, presence: presence({ displayType: 1 }) }],
    ['cover off', input({}, { discordCover: false }), { enabled: true, presence: presence({ cover: null }) }],
    [
      'plain http cover',
      input({ entry: entry({ artworkUrl: 'http://img.example/c.jpg' }) }),
      { enabled: true, presence: presence({ cover: null }) },
    ],
    [
      'provider off',
      input({}, { discordProvider: false }),
      { enabled: true, presence: presence({ smallImage: null, smallText: null }) },
    ],
    [
      'unknown provider',
      input({ entry: entry({ sourceProvider: 'other' }) }),
      { enabled: true, presence: presence({ smallImage: null, smallText: null }) },
    ],
    [
      'progress off',
      input({}, { discordProgress: false }),
      { enabled: true, presence: presence({ startMs: null, endMs: null }) },
    ],
    [
      'length from the track while the duration is unknown',
      input({ duration: 0 }),
      { enabled: true, presence: presence({ endMs: NOW - 30_000 + 200_000 }) },
    ],
    [
      'no length at all',
      input({ duration: 0, entry: entry({ durationMs: undefined }) }),
      { enabled: true, presence: presence({ endMs: null }) },
    ],
    [
      'missing title and artist become empty texts',
      input({ entry: entry({ title: undefined, artist: undefined }) }),
      { enabled: true, presence: presence({ title: '', artist: '' }) },
    ],
    [
      'SoundCloud title split at an en dash',
      input({ entry: entry({ sourceProvider: 'soundcloud', title: ' Name – Tune ', artist: 'uploader' }) }),
      {
        enabled: true,
        presence: presence({ title: 'Tune', artist: 'Name', smallImage: 'soundcloud', smallText: 'SoundCloud' }),
      },
    ],
    ['paused, hide', input({ playing: false }, { discordPause: 'hide' }), { enabled: true, presence: null }],
    [
      'paused, show',
      input({ playing: false }, { discordPause: 'show' }),
      { enabled: true, presence: presence({ smallImage: 'pause', smallText: 'На паузе', startMs: null, endMs: null }) },
    ],
  ])('%s', (_what, given, want) => {
    expect(buildDiscordUpdate(given, null, NOW).update).toEqual(want);
  });

  it('a delayed pause shows the paused presence, then clears it after five minutes', () => {
    const paused = input({ playing: false });
    const first = buildDiscordUpdate(paused, null, NOW);
    expect(first.update?.presence?.smallText).toBe('На паузе');
    expect(first.pauseSince).toBe(NOW);
    expect(first.wakeAt).toBe(NOW + PAUSE_HIDE_MS + 50);
    const before = buildDiscordUpdate(paused, first.pauseSince, NOW + PAUSE_HIDE_MS - 1);
    expect(before.update?.presence?.smallText).toBe('На паузе');
    const after = buildDiscordUpdate(paused, first.pauseSince, NOW + PAUSE_HIDE_MS);
    expect(after.update).toEqual({ enabled: true, presence: null });
    expect(buildDiscordUpdate(input(), first.pauseSince, NOW + 10).pauseSince).toBeNull();
  });
});

describe('splitSoundCloudTitle', () => {
  it.each([
    ['Name – Tune', { artist: 'Name', title: 'Tune' }],
    ['Name - Tune - Remix', { artist: 'Name', title: 'Tune - Remix' }],
    ['Name — Tune', { artist: 'Name', title: 'Tune' }],
    ['Name- Tune', null],
    ['Name -Tune', null],
    [' - Tune', null],
    ['Plain title', null],
  ])('%s', (title, want) => {
    expect(splitSoundCloudTitle(title)).toEqual(want);
  });
});

describe('sameDiscordUpdate', () => {
  const a: DiscordUpdate = { enabled: true, presence: presence() };
  it.each<[string, DiscordUpdate | null, DiscordUpdate, boolean]>([
    ['nothing sent yet', null, a, false],
    ['identical', a, { ...a }, true],
    [
      'start 1.5 s apart',
      a,
      { enabled: true, presence: presence({ startMs: NOW - 28_500, endMs: NOW + 151_500 }) },
      true,
    ],
    ['start 2 s apart', a, { enabled: true, presence: presence({ startMs: NOW - 28_000 }) }, false],
    ['stamps in one only', a, { enabled: true, presence: presence({ startMs: null }) }, false],
    ['enabled differs', { enabled: false, presence: null }, { enabled: true, presence: null }, false],
    ['both without presence', { enabled: true, presence: null }, { enabled: true, presence: null }, true],
    ['one without presence', a, { enabled: true, presence: null }, false],
    ['text differs', a, { enabled: true, presence: presence({ smallText: 'На паузе' }) }, false],
  ])('%s', (_what, last, next, want) => {
    expect(sameDiscordUpdate(last, next)).toBe(want);
  });
});
