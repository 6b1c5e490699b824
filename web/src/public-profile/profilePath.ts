// The page paths of public profiles and the pure rules of the profile view.
import { arrayOf, isOptionalText, recordWith } from '../api';

export interface ProfilePath {
  account: string;
  playlistId: string | null;
}

const PROFILE_PATH = /^\/users\/([1-9]\d{0,15})(?:\/playlists\/([0-9a-f-]{36}))?\/?$/i;

/** "/users/{account}[/playlists/{id}][/]"; anything else is no profile. */
export function parseProfilePath(path: string): ProfilePath | null {
  const m = PROFILE_PATH.exec(path);
  if (!m) return null;
  return { account: m[1], playlistId: m[2] ?? null };
}

/** The list path with the next cursor appended. */
export function withCursor(path: string, cursor: string): string {
  return `${path}${path.includes('?') ? '&' : '?'}cursor=${encodeURIComponent(cursor)}`;
}

export type SectionKey = 'all' | 'liked' | 'txt' | 'playlists';

export interface ProfileFacts {
  name?: string | null;
  username?: string | null;
  avatarUrl?: string | null;
  bannerUrl?: string | null;
  bannerPositionX?: number | null;
  bannerPositionY?: number | null;
  accountNumber?: string | number | null;
  createdAt?: string | null;
  libraryPublic?: boolean;
  playlistsPublic?: boolean;
}

const isOptionalNumberOrText = (v: unknown) => isOptionalText(v) || typeof v === 'number';

/** A profile answer the view can show: its texts are texts. */
export const isProfileFacts = recordWith<ProfileFacts>({
  name: isOptionalText,
  username: isOptionalText,
  accountNumber: isOptionalNumberOrText,
  createdAt: isOptionalText,
});

export interface ListPage<T> {
  items: T[];
  nextCursor?: string | null;
}

const isListItem = recordWith({
  id: (v) => typeof v === 'string',
  title: isOptionalText,
  artist: isOptionalText,
  name: isOptionalText,
  description: isOptionalText,
});

/** A playlist's own answer carries the same shown texts as its card. */
export const isPlaylistHead = isListItem;

/** A page of a list answer: tracks or playlists whose shown texts are texts, and the next cursor. */
export const isListPage = recordWith<ListPage<Record<string, unknown>>>({
  items: arrayOf(isListItem),
  nextCursor: isOptionalText,
});

export interface ProfileCounts {
  library?: { all?: number; liked?: number; txt?: number };
  playlists?: number;
}

export interface SectionTab {
  key: SectionKey;
  title: string;
  count: number;
}

/** The sections a visitor may open, with their counts. */
export function profileSections(profile: ProfileFacts, counts: ProfileCounts | null): SectionTab[] {
  const lib = counts?.library ?? {};
  const out: SectionTab[] = [];
  if (profile.libraryPublic) {
    out.push({ key: 'all', title: 'Все треки', count: lib.all ?? 0 });
    out.push({ key: 'liked', title: 'Понравившиеся', count: lib.liked ?? 0 });
    out.push({ key: 'txt', title: 'TXT', count: lib.txt ?? 0 });
  }
  if (profile.playlistsPublic) out.push({ key: 'playlists', title: 'Плейлисты', count: counts?.playlists ?? 0 });
  return out;
}

/** The section a freshly loaded profile opens on. */
export function firstSection(profile: ProfileFacts): SectionKey {
  if (profile.libraryPublic) return 'all';
  return profile.playlistsPublic ? 'playlists' : 'all';
}

export function listPath(account: string, section: SectionKey, playlistId: string | null): string {
  const base = `/users/${account}`;
  if (playlistId) return `${base}/playlists/${playlistId}/tracks`;
  if (section === 'playlists') return `${base}/playlists`;
  return `${base}/tracks?section=${section}`;
}

export function displayName(profile: ProfileFacts, fallback: string): string {
  return profile.name || profile.username || fallback;
}

/** Russian digit grouping: 12 345. */
export function formatCount(n: number): string {
  return new Intl.NumberFormat('ru-RU').format(n);
}

/** "5 марта 2024 г." without the trailing year word. */
export function formatJoinDate(iso: string | null | undefined): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  return new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' })
    .format(date)
    .replace(/\s*г\.$/, '');
}

interface Named {
  artist?: unknown;
  title?: unknown;
}

/** Keeps the items whose "artist title" contains the trimmed filter, ignoring case. */
export function filterTracks<T extends Named>(items: T[], filter: string): T[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return items;
  return items.filter((t) => `${String(t.artist ?? '')} ${String(t.title ?? '')}`.toLowerCase().includes(needle));
}

/** Lowers the counts after liked entries left the owner's profile, never below zero. */
export function lowerCounts(counts: ProfileCounts | null, removed: number): ProfileCounts | null {
  if (!counts || removed <= 0) return counts;
  const lib = counts.library ?? {};
  return {
    ...counts,
    library: {
      ...lib,
      all: Math.max(0, (lib.all ?? 0) - removed),
      liked: Math.max(0, (lib.liked ?? 0) - removed),
    },
  };
}
