// What Discord should show for the current moment of the player: a pure
// function of the store, the time and the moment the current pause began.
import type { Session, Track } from '../api/types';
import type { QueueEntry, Settings } from '../store';

export const DISCORD_DEBOUNCE_MS = 600;
export const SEEK_TOLERANCE_S = 2;
export const STAMP_TOLERANCE_MS = 2000;
export const PAUSE_HIDE_MS = 300_000;
/** The delayed clear runs this long after the pause limit, so the limit has surely passed. */
export const PAUSE_HIDE_SLACK_MS = 50;

export const PROVIDER_NAMES: Record<string, string> = {
  soundcloud: 'SoundCloud',
  spotify: 'Spotify',
  yandex: 'Яндекс Музыка',
  deezer: 'Deezer',
};

export interface Presence {
  title: string;
  artist: string;
  name: string | null;
  displayType: number | null;
  cover: string | null;
  smallImage: string | null;
  smallText: string | null;
  startMs: number | null;
  endMs: number | null;
}

export interface DiscordUpdate {
  enabled: boolean;
  presence: Presence | null;
}

export type DiscordSettings = Pick<
  Settings,
  | 'discordEnabled'
  | 'discordName'
  | 'discordCover'
  | 'discordProgress'
  | 'discordProvider'
  | 'discordPause'
  | 'discordHideLocal'
>;

export interface DiscordInput {
  settings: DiscordSettings;
  session: Session | null;
  entry: QueueEntry | null;
  playing: boolean;
  buffering: boolean;
  /** Seconds. */
  position: number;
  /** Seconds; 0 when not known yet. */
  duration: number;
}

export interface DiscordBuild {
  /** null: send nothing, the last update stays. */
  update: DiscordUpdate | null;
  /** The moment the current pause began, as the driver should hold it now. */
  pauseSince: number | null;
  /** When set, build again at this moment: the delayed pause ends then. */
  wakeAt: number | null;
}

const SEPARATOR = /\s[-–—]\s/;

/** "Artist – Song" in a SoundCloud title: the uploader's name is rarely the artist. */
export function splitSoundCloudTitle(title: string): { artist: string; title: string } | null {
  const text = title.trim();
  const match = SEPARATOR.exec(text);
  if (!match) return null;
  const artist = text.slice(0, match.index).trim();
  const rest = text.slice(match.index + match[0].length).trim();
  return artist && rest ? { artist, title: rest } : null;
}

function isLocal(entry: QueueEntry): boolean {
  return entry.source === 'downloads' || (entry.track.streamUrl ?? '').startsWith('zvk-media:');
}

function names(track: Track): { artist: string; title: string } {
  const title = typeof track.title === 'string' ? track.title : '';
  const artist = typeof track.artist === 'string' ? track.artist : '';
  if (track.sourceProvider === 'soundcloud') {
    const split = splitSoundCloudTitle(title);
    if (split) return split;
  }
  return { artist, title };
}

export function buildDiscordUpdate(input: DiscordInput, pauseSince: number | null, now: number): DiscordBuild {
  const { settings, entry } = input;
  const off = (update: DiscordUpdate | null): DiscordBuild => ({ update, pauseSince, wakeAt: null });
  if (!settings.discordEnabled || !input.session) return off({ enabled: settings.discordEnabled, presence: null });
  if (!entry?.track) return off({ enabled: true, presence: null });
  if (settings.discordHideLocal && isLocal(entry)) return off({ enabled: true, presence: null });
  if (input.buffering) return off(null);

  const track = entry.track;
  const { artist, title } = names(track);
  const cover =
    typeof track.artworkUrl === 'string' && track.artworkUrl.startsWith('https://') ? track.artworkUrl : null;
  const presence: Presence = {
    title,
    artist,
    name: settings.discordName === 'track' && artist ? `${title} - ${artist}` : null,
    displayType: settings.discordName === 'artist' ? 1 : null,
    cover: settings.discordCover ? cover : null,
    smallImage: null,
    smallText: null,
    startMs: null,
    endMs: null,
  };

  if (input.playing) {
    const provider = track.sourceProvider ?? '';
    if (settings.discordProvider && provider in PROVIDER_NAMES) {
      presence.smallImage = provider;
      presence.smallText = PROVIDER_NAMES[provider];
    }
    if (settings.discordProgress) {
      const length = input.duration > 0 ? input.duration : (track.durationMs ?? 0) / 1000;
      presence.startMs = Math.round(now - input.position * 1000);
      if (length > 0) presence.endMs = Math.round(presence.startMs + length * 1000);
    }
    return { update: { enabled: true, presence }, pauseSince: null, wakeAt: null };
  }

  if (settings.discordPause === 'hide') return off({ enabled: true, presence: null });
  let wakeAt: number | null = null;
  let since = pauseSince;
  if (settings.discordPause === 'delay') {
    since ??= now;
    if (now - since >= PAUSE_HIDE_MS)
      return { update: { enabled: true, presence: null }, pauseSince: since, wakeAt: null };
    wakeAt = since + PAUSE_HIDE_MS + PAUSE_HIDE_SLACK_MS;
  }
  presence.smallImage = 'pause';
  presence.smallText = 'На паузе';
  return { update: { enabled: true, presence }, pauseSince: since, wakeAt };
}

const TEXT_FIELDS = ['title', 'artist', 'name', 'displayType', 'cover', 'smallImage', 'smallText'] as const;

function sameStamp(a: number | null, b: number | null): boolean {
  if (a === null || b === null) return a === b;
  return Math.abs(a - b) < STAMP_TOLERANCE_MS;
}

/** Time stamps within 2 s are the same: the player's clock and the wall clock drift a little. */
export function sameDiscordUpdate(last: DiscordUpdate | null, next: DiscordUpdate): boolean {
  if (!last || last.enabled !== next.enabled) return false;
  const a = last.presence;
  const b = next.presence;
  if (!a || !b) return a === b;
  return TEXT_FIELDS.every((k) => a[k] === b[k]) && sameStamp(a.startMs, b.startMs) && sameStamp(a.endMs, b.endMs);
}
