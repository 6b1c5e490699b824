// The lyrics viewer: sources, parsing, timing rules and the reader, shared by the main
// layout and the share page; nothing here reaches the application store.
export { BoundedMap } from './boundedMap';
export { familyOf, fetchLyricsWithFallback, lyricsAttempts, type FetchLyrics, type LyricsRequest } from './fallback';
export * from './logic';
export { LyricsReader, MANUAL_MS, PLAIN_SCROLL_LIMIT, type LyricsReaderProps, type ReaderTrack } from './LyricsReader';
export { RangeInput, rangeFill, type RangeInputProps } from './RangeInput';
export * from './sources';
export { coverTint, hslToRgb, rgbToHsl } from './tint';
export { useCoverTint } from './useCoverTint';
import './lyrics.css';
