// The shapes of the fixture catalog, apart from its generation so that the parts
// it is built from can name them.
export type Provider = "soundcloud" | "spotify" | "yandex" | "deezer";

export type MediaForm = "mp3" | "m4a" | "ogg" | "flac" | "hls-fmp4" | "hls-ts" | "hls-aes" | "hls-mp3" | "cenc";

export interface Word {
  text: string;
  startMs: number;
  endMs: number;
  freq: number;
}
export interface Line {
  text: string;
  startMs: number;
  endMs: number;
  words: Word[];
}

export interface LyricsSources {
  lrclib: boolean;
  musixmatch: boolean;
  genius: boolean;
}

export interface FixtureTrack {
  key: string;
  uuid: string;
  provider: Provider;
  sourceTrackId: string;
  artistKey: string;
  artist: string;
  title: string;
  albumKey: string | null;
  mediaKey: string; // audio shared by several tracks when equal
  form: MediaForm;
  durationMs: number;
  introMs: number;
  lines: Line[]; // empty for an instrumental
  lyrics: LyricsSources;
  slug: string | null;
  soundcloudUrl: string | null;
  popularity: number;
  releasedAt: string;
  artKey: string;
}

export interface FixtureArtist {
  key: string;
  provider: Provider;
  id: string;
  name: string;
  slug: string | null;
  description: string;
  artKey: string;
}

export interface FixtureCollection {
  key: string;
  provider: Provider;
  kind: "album" | "playlist";
  id: string;
  title: string;
  author: string;
  artistKey: string | null;
  description: string;
  trackKeys: string[];
  artKey: string;
  url: string;
}

export interface Catalog {
  tracks: FixtureTrack[];
  artists: FixtureArtist[];
  collections: FixtureCollection[];
  byUuid: Map<string, FixtureTrack>;
  art: { key: string; c0: string; c1: string }[];
}
