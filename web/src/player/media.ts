// What the system's media controls show: the shell's native commands and the Media Session.
import type { Track } from '../api/types';
import { storedArtworkAddress } from '../frame/media';
import { shell } from '../frame/shell';
import { appStore } from '../store';

export interface MediaUpdate {
  title: string;
  artist: string;
  artwork: string | null;
  playing: boolean;
}

export type MediaAction = 'play' | 'pause' | 'toggle' | 'next' | 'prev';

/** Native media commands go only to the desktop shell; their failures never matter. */
export function sendNativeMedia(
  cmd: 'media_update' | 'media_playing' | 'media_clear' | 'media_position',
  args?: Record<string, unknown>,
): void {
  if (cmd === 'media_clear') lastUpdate = null;
  const s = shell();
  if (!s) return;
  try {
    s.invoke(cmd, args).catch(() => undefined);
  } catch {
    // A broken bridge must not stop playback.
  }
}

function mediaSession(): MediaSession | null {
  return typeof navigator !== 'undefined' && 'mediaSession' in navigator ? navigator.mediaSession : null;
}

/** Which cover addresses may load; a page showing other people's lists narrows it. */
export type CoverRule = (url: unknown) => string | null;

// The browser fetches the session's artwork itself, so it takes the page's rule for covers.
let artworkRule: CoverRule = (url) => (typeof url === 'string' && url ? url : null);

export function setArtworkRule(rule: CoverRule): void {
  artworkRule = rule;
}

/**
 * What the native controls show of a track: its cover when it is a web address, or a stored
 * cover named in its scheme form (the shell hands the desktop the file); else none, so the
 * controls never keep another track's picture.
 */
export function mediaUpdateFor(
  track: Pick<Track, 'title' | 'artist' | 'artworkUrl'>,
  playing: boolean,
  mediaBase = shell()?.mediaBase,
): MediaUpdate {
  const art = typeof track.artworkUrl === 'string' ? track.artworkUrl : '';
  return {
    title: track.title ?? '',
    artist: track.artist ?? '',
    artwork: art.startsWith('https://') ? art : storedArtworkAddress(art, mediaBase),
    playing,
  };
}

// The entry is named when it is chosen and again when it starts: the controls hear of it
// once, and again only when what they show changes (a resolved track's cover, say).
let lastUpdate: string | null = null;

export function publishMetadata(track: Track): void {
  const update = mediaUpdateFor(track, appStore.getState().playing);
  const shown = JSON.stringify([update.title, update.artist, update.artwork]);
  if (shown !== lastUpdate) {
    lastUpdate = shown;
    sendNativeMedia('media_update', { ...update });
  }
  told = null;
  const session = mediaSession();
  if (!session || typeof MediaMetadata === 'undefined') return;
  const artwork = artworkRule(track.artworkUrl);
  try {
    session.metadata = new MediaMetadata({
      title: update.title,
      artist: update.artist,
      album: 'ZVK',
      artwork: artwork ? [{ src: artwork }] : [],
    });
  } catch {
    // Metadata refused: the native controls still have it.
  }
}

export function setMediaPlaybackState(playing: boolean): void {
  const session = mediaSession();
  if (!session) return;
  try {
    session.playbackState = playing ? 'playing' : 'paused';
  } catch {
    // Ignored.
  }
}

// The desktop's controls carry the position on with their own clock while playing: they hear
// of it at a jump, at a change of track or of playing, and now and then against drift.
export const POSITION_JUMP_S = 0.5;
export const POSITION_REFRESH_MS = 10_000;
let told: { position: number; at: number; playing: boolean } | null = null;

function tellNativePosition(position: number): void {
  if (!Number.isFinite(position) || position < 0) return;
  const now = Date.now();
  const playing = appStore.getState().playing;
  if (told && told.playing === playing) {
    const expected = told.position + (playing ? (now - told.at) / 1000 : 0);
    if (Math.abs(position - expected) < POSITION_JUMP_S && now - told.at < POSITION_REFRESH_MS) return;
  }
  told = { position, at: now, playing };
  sendNativeMedia('media_position', { position });
}

export function setMediaPosition(duration: number, position: number): void {
  tellNativePosition(position);
  const session = mediaSession();
  if (!session?.setPositionState || !Number.isFinite(duration) || duration <= 0) return;
  try {
    session.setPositionState({ duration, position: Math.min(Math.max(0, position), duration), playbackRate: 1 });
  } catch {
    // Ignored.
  }
}

export function registerMediaSessionActions(
  handlers: Partial<Record<MediaSessionAction, MediaSessionActionHandler>>,
): void {
  const session = mediaSession();
  if (!session) return;
  for (const [action, handler] of Object.entries(handlers)) {
    try {
      session.setActionHandler(action as MediaSessionAction, handler ?? null);
    } catch {
      // This browser does not offer that action.
    }
  }
}
