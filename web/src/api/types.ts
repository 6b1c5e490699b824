// Records of the service API, shared by every view of the page.

export type ProviderName = 'soundcloud' | 'spotify' | 'yandex' | 'deezer';

export interface PublicProfileEntry {
  account: string;
  id: string;
  source: string;
  playlistId?: string;
}

export interface Track {
  id: string;
  sourceTrackId?: string;
  sourceProvider?: string;
  artist: string;
  title: string;
  normalizedQuery?: string;
  soundcloudUrl?: string | null;
  streamUrl?: string;
  artworkUrl?: string | null;
  durationMs?: number;
  createdAt?: string;
  updatedAt?: string;
  lastUsedAt?: string | null;
  playbackMode?: string;
  backendTrackId?: string;
  playlistEntry?: { playlistId: string; entryId: string; trackId: string };
  publicProfileEntry?: PublicProfileEntry;
  likeBlocked?: boolean;
  libraryTxtId?: string;
  localId?: string;
  bytes?: number;
  downloadedAt?: string;
  /** A stored copy whose file was not found at the shell's start. */
  fileMissing?: boolean;
  available?: boolean;
  [extra: string]: unknown;
}

export interface TxtTrack {
  id: string;
  artist: string;
  title: string;
  resolvedTrackId: string | null;
  available?: boolean;
  [extra: string]: unknown;
}

export interface PlaylistItem {
  track: Track | TxtTrack;
  [extra: string]: unknown;
}

export interface Playlist {
  id: string;
  name: string;
  description?: string | null;
  artworkUrl?: string | null;
  sourceProvider: string;
  sourceCollectionId?: string | null;
  sourceCollectionType?: string | null;
  sourceCollectionUrl?: string | null;
  sourceAuthor?: string | null;
  trackCount?: number;
  createdAt?: string;
  updatedAt?: string;
  tracks?: PlaylistItem[];
  txtTracks?: PlaylistItem[];
  [extra: string]: unknown;
}

export interface User {
  id: string;
  email?: string;
  username?: string | null;
  displayName?: string | null;
  accountNumber?: string | number;
  avatarUrl?: string | null;
  bannerUrl?: string | null;
  bannerPositionX?: number;
  bannerPositionY?: number;
  twoFactorEnabled?: boolean;
  preferredLyricsProvider?: string | null;
  profileCompleted?: boolean;
  createdAt?: string;
  [extra: string]: unknown;
}

export interface Session {
  token: string;
  user: User;
}

export interface TwoFactorChallenge {
  requiresTwoFactor: true;
  challengeId: string;
  expiresAt?: string;
}

export interface PlaybackSession {
  sourceProvider?: string;
  streamUrl?: string;
  manifestUrl?: string;
  licenseUrl?: string;
  drm?: { system?: string };
  expiresAt?: string;
  [extra: string]: unknown;
}

export interface CatalogItem {
  id: string;
  type: string;
  sourceProvider: string;
  title?: string;
  subtitle?: string;
  artworkUrl?: string | null;
  trackCount?: number;
  url?: string | null;
  [extra: string]: unknown;
}

export interface CatalogCollection {
  id?: string;
  title?: string;
  subtitle?: string;
  artworkUrl?: string | null;
  description?: string | null;
  trackCount?: number;
  page?: { nextOffset?: number | null };
  tracks: Track[];
  albums?: CatalogItem[];
  artistTracks?: Track[];
  /** `cut`: the walk stopped early, as the service's pages did not move on. */
  collectionStatus?: { complete: boolean; cut?: boolean };
  [extra: string]: unknown;
}

export interface SearchSuggestion {
  query: string;
  output?: string;
}

export interface CatalogSearchResult {
  tracks: Track[];
  albums: CatalogItem[];
  artists: CatalogItem[];
  playlists: CatalogItem[];
}

export interface VerificationRecord {
  verificationId: string;
  expiresAt: string;
  resendAvailableAt: string;
}

export type Envelope<T = unknown> = { data: T; [extra: string]: unknown };
