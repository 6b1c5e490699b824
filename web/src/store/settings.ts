// The listener's settings, their defaults and their reader. Stored settings come from an older
// run, another version or a hand edit: each known member is checked against its type and range
// before any view or the audio graph sees it.

export type RepeatMode = 'off' | 'all' | 'one';

export interface Settings {
  crossfade: boolean;
  volume: number;
  repeat: RepeatMode;
  shuffle: boolean;
  eqEnabled: boolean;
  bands: number[];
  preamp: number;
  preset: string;
  volumeGain: number;
  autoVolume: boolean;
  refreshStream: boolean;
  lyricsTheme: 'cover' | 'app';
  lyricsSource: boolean;
  discordEnabled: boolean;
  discordCover: boolean;
  discordProgress: boolean;
  discordProvider: boolean;
  discordPause: 'hide' | 'delay' | 'show';
  discordHideLocal: boolean;
  discordName: 'app' | 'track' | 'artist';
  [extra: string]: unknown;
}

export const defaultSettings: Settings = {
  crossfade: false,
  volume: 0.65,
  repeat: 'off',
  shuffle: false,
  eqEnabled: false,
  bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
  preamp: -4,
  preset: 'Ровный',
  volumeGain: 1,
  autoVolume: false,
  refreshStream: false,
  lyricsTheme: 'cover',
  lyricsSource: false,
  discordEnabled: false,
  discordCover: true,
  discordProgress: true,
  discordProvider: true,
  discordPause: 'delay',
  discordHideLocal: false,
  discordName: 'app',
};

type Reader = (value: unknown, fallback: unknown) => unknown;

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

const number =
  (min: number, max: number): Reader =>
  (value, fallback) =>
    isNumber(value) ? Math.min(max, Math.max(min, value)) : fallback;

const boolean: Reader = (value, fallback) => (typeof value === 'boolean' ? value : fallback);

const oneOf =
  (...words: string[]): Reader =>
  (value, fallback) =>
    typeof value === 'string' && words.includes(value) ? value : fallback;

const band = number(-12, 12);

// As many bands as the equaliser has; a missing or mistyped one is flat.
const bands: Reader = (value, fallback) =>
  Array.isArray(value) && Array.isArray(fallback) ? fallback.map((_gain, i) => band(value[i], 0)) : fallback;

const text: Reader = (value, fallback) => (typeof value === 'string' ? value : fallback);

const readers: Record<string, Reader> = {
  crossfade: boolean,
  volume: number(0, 1),
  repeat: oneOf('off', 'all', 'one'),
  shuffle: boolean,
  eqEnabled: boolean,
  bands,
  preamp: number(-12, 0),
  preset: text,
  volumeGain: number(0.1, 1),
  autoVolume: boolean,
  refreshStream: boolean,
  lyricsTheme: oneOf('cover', 'app'),
  lyricsSource: boolean,
  discordEnabled: boolean,
  discordCover: boolean,
  discordProgress: boolean,
  discordProvider: boolean,
  discordPause: oneOf('hide', 'delay', 'show'),
  discordHideLocal: boolean,
  discordName: oneOf('app', 'track', 'artist'),
};

/**
 * The defaults overlaid member by member with a stored settings object: a number out of its
 * range is clamped, a member of the wrong type keeps its default, members this version does not
 * know are kept as they are.
 */
export function readSettings(stored: unknown, defaults: Settings): Settings {
  const settings: Settings = { ...defaults, bands: [...defaults.bands] };
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return settings;
  for (const [key, value] of Object.entries(stored)) {
    const read = Object.hasOwn(readers, key) ? readers[key] : undefined;
    settings[key] = read ? read(value, settings[key]) : value;
  }
  return settings;
}
