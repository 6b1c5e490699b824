// Public provider links to albums and playlists, as the import-by-link dialog accepts them.
import type { Provider } from '../store';

export interface CollectionLink {
  provider: Provider;
  type: 'album' | 'playlist';
  /** Absent for SoundCloud, whose sets are found by their address. */
  id?: string;
  url: string;
}

const SPOTIFY_HOST = 'open.spotify.com';
const DEEZER_HOSTS = new Set(['deezer.com', 'www.deezer.com']);
const YANDEX_HOSTS = new Set(['ru', 'com', 'by', 'kz'].map((zone) => `music.yandex.${zone}`));
const SOUNDCLOUD_LINK_HOSTS = new Set(['soundcloud.com', 'www.soundcloud.com', 'm.soundcloud.com']);

const DIGITS = /^\d{1,20}$/;
const SPOTIFY_ID = /^[A-Za-z0-9]{22}$/;
const YANDEX_USER = /^[A-Za-z0-9._-]{1,100}$/;
const SOUNDCLOUD_NAME = /^[A-Za-z0-9._~%-]+$/;
const LANGUAGE = /^[A-Za-z]{2}$/;
const SPOTIFY_REGION = /^intl-[A-Za-z-]+$/;

const isCollectionType = (word: string): word is 'album' | 'playlist' => word === 'album' || word === 'playlist';

function yandexLink(parts: string[]): CollectionLink | null {
  if (parts.length === 2 && parts[0] === 'album' && DIGITS.test(parts[1])) {
    return { provider: 'yandex', type: 'album', id: parts[1], url: `https://music.yandex.ru/album/${parts[1]}` };
  }
  const [users, user, playlists, number] = parts;
  if (
    parts.length === 4 &&
    users === 'users' &&
    YANDEX_USER.test(user) &&
    playlists === 'playlists' &&
    DIGITS.test(number)
  ) {
    return {
      provider: 'yandex',
      type: 'playlist',
      id: `${user}:${number}`,
      url: `https://music.yandex.ru/users/${user}/playlists/${number}`,
    };
  }
  return null;
}

function deezerLink(parts: string[]): CollectionLink | null {
  const rest = parts.length > 0 && LANGUAGE.test(parts[0]) ? parts.slice(1) : parts;
  if (rest.length !== 2 || !isCollectionType(rest[0]) || !DIGITS.test(rest[1])) return null;
  return { provider: 'deezer', type: rest[0], id: rest[1], url: `https://www.deezer.com/${rest[0]}/${rest[1]}` };
}

function spotifyLink(parts: string[]): CollectionLink | null {
  const rest = parts.length > 0 && SPOTIFY_REGION.test(parts[0]) ? parts.slice(1) : parts;
  if (rest.length !== 2 || !isCollectionType(rest[0]) || !SPOTIFY_ID.test(rest[1])) return null;
  return { provider: 'spotify', type: rest[0], id: rest[1], url: `https://${SPOTIFY_HOST}/${rest[0]}/${rest[1]}` };
}

function soundCloudLink(parts: string[]): CollectionLink | null {
  if (parts.length !== 3 || parts[1] !== 'sets') return null;
  if (!SOUNDCLOUD_NAME.test(parts[0]) || !SOUNDCLOUD_NAME.test(parts[2])) return null;
  return { provider: 'soundcloud', type: 'playlist', url: `https://soundcloud.com/${parts.join('/')}` };
}

/** The collection a pasted public link names, or null for anything else. */
export function parseCollectionLink(text: string): CollectionLink | null {
  const trimmed = String(text ?? '').trim();
  if (!/^https:\/\//i.test(trimmed) || /\s/.test(trimmed)) return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  // Only the bare public host counts: no credentials, no port.
  if (url.protocol !== 'https:' || url.username || url.password || url.port) return null;
  const host = url.hostname.toLowerCase();
  const parts = url.pathname.split('/').filter(Boolean);
  if (host === SPOTIFY_HOST) return spotifyLink(parts);
  if (DEEZER_HOSTS.has(host)) return deezerLink(parts);
  if (YANDEX_HOSTS.has(host)) return yandexLink(parts);
  if (SOUNDCLOUD_LINK_HOSTS.has(host)) return soundCloudLink(parts);
  return null;
}
