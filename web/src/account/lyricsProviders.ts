// The lyrics source options live with the lyrics viewer; the account forms offer them.
export { DEFAULT_LYRICS_PROVIDER, lyricsSourceOptions, normalizeLyricsProvider } from '../lyrics/sources';
export type { LyricsSourceOption } from '../lyrics/sources';
