// Lyrics answers turned into what the reader shows: plain text or timed lines,
// and the timing rules the reader follows.
import { isPlainLyricsProvider } from './sources';

export const LYRICS_NOT_FOUND_TEXT = 'Текст для этой песни не найден.';
export const INSTRUMENTAL_TEXT = '♪ Инструментальный трек без слов ♪';

export type LyricsProvider = 'lrclib' | 'musixmatch' | 'genius';

export interface WordTiming {
  start: number;
  end: number;
  startOffset: number;
  endOffset: number;
}

export interface TimedLine {
  start: number;
  text: string;
  end: number | null;
  words: WordTiming[] | null;
}

export interface LyricsResult {
  provider: LyricsProvider | null;
  lyrics: string;
  syncedLyrics: string | null;
  enhancedLrc: string | null;
  duration: number | null;
  instrumental: boolean;
  lines: TimedLine[];
  syncLevel: 'none' | 'line' | 'word';
  wordHighlighting: boolean;
}

/** The fields of a lyrics answer, read from either of their names. */
export interface LyricsAnswer {
  provider: LyricsProvider | null;
  lyrics: string;
  syncedLyrics: string;
  enhancedLrc: string;
  instrumental: boolean;
  duration: number | null;
  lines: unknown[];
}

type Fields = Record<string, unknown>;

const isRecord = (value: unknown): value is Fields => !!value && typeof value === 'object' && !Array.isArray(value);

function pick(record: Fields, ...keys: string[]): unknown {
  for (const key of keys) if (record[key] !== undefined && record[key] !== null) return record[key];
  return undefined;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function readLyricsAnswer(answer: unknown): LyricsAnswer {
  let record: Fields = isRecord(answer) ? answer : {};
  if (isRecord(record.data)) record = record.data;
  const word = pick(record, 'provider', 'source');
  const duration = Number(record.duration);
  const trackMs = isRecord(record.track) ? Number(record.track.durationMs) : NaN;
  let seconds: number | null = null;
  if (Number.isFinite(duration) && duration > 0) seconds = duration;
  else if (Number.isFinite(trackMs) && trackMs > 0) seconds = trackMs / 1000;
  return {
    provider: word === 'lrclib' || word === 'musixmatch' || word === 'genius' ? word : null,
    lyrics: text(pick(record, 'lyrics', 'text')),
    syncedLyrics: text(pick(record, 'syncedLyrics', 'lrc')),
    enhancedLrc: text(record.enhancedLrc),
    instrumental: record.instrumental === true,
    duration: seconds,
    lines: Array.isArray(record.lines) ? record.lines : [],
  };
}

/** Whether an answer carries any words at all. */
export function hasLyricsText(answer: LyricsAnswer): boolean {
  return (
    answer.provider !== null &&
    (answer.lyrics.trim() !== '' ||
      answer.syncedLyrics.trim() !== '' ||
      answer.lines.some((line) => isRecord(line) && text(line.text).trim() !== ''))
  );
}

const HEADER_TAG = /^\s*\[(ar|ti|al|by|offset|length|re|ve):[^\]]*\]\s*$/i;
const TIME = '(?:\\d+:)?\\d+:\\d{2}(?:[.,]\\d{1,3})?';
const ANY_TIME_TAG = new RegExp(`\\[${TIME}\\]|<${TIME}>`, 'g');
const LINE_TIME_TAG = new RegExp(`\\[(${TIME})\\]`, 'g');
const STARTS_WITH_TIME_TAG = new RegExp(`^\\s*\\[${TIME}\\]`);
const OFFSET_TAG = /^\s*\[offset:\s*([+-]?\d+)\s*\]\s*$/i;

const splitLines = (value: string) => value.replace(/\r\n?/g, '\n').split('\n');

export function cleanLyricsText(value: string): string {
  return splitLines(value)
    .filter((line) => !HEADER_TAG.test(line))
    .map((line) => line.replace(ANY_TIME_TAG, '').trimEnd())
    .join('\n')
    .trim();
}

function numberPart(part: string): number {
  return part.trim() === '' ? NaN : Number(part);
}

/** Seconds of an LRC time tag given without its brackets, or null. */
export function parseLrcTime(tag: string): number | null {
  const parts = tag.replace(',', '.').split(':');
  if (parts.length < 2 || parts.length > 3) return null;
  const seconds = numberPart(parts[parts.length - 1]);
  const minutes = numberPart(parts[parts.length - 2]);
  const hours = parts.length === 3 ? numberPart(parts[0]) : 0;
  if (![seconds, minutes, hours].every(Number.isFinite)) return null;
  if (seconds < 0 || seconds >= 60 || minutes < 0 || hours < 0) return null;
  return hours * 3600 + minutes * 60 + seconds;
}

export function parseLrc(value: string | null | undefined): TimedLine[] {
  if (!value) return [];
  const rows = splitLines(value);
  let offset = 0;
  for (const row of rows) {
    const m = OFFSET_TAG.exec(row);
    if (m) offset = Number(m[1]) / 1000;
  }
  const out: TimedLine[] = [];
  for (const row of rows) {
    if (!STARTS_WITH_TIME_TAG.test(row)) continue;
    const body = row.replace(ANY_TIME_TAG, '').trim();
    for (const tag of row.matchAll(LINE_TIME_TAG)) {
      const at = parseLrcTime(tag[1]);
      if (at === null) continue;
      const start = Math.round((at - offset) * 1000) / 1000;
      if (start < 0) continue;
      out.push({ start, text: body, end: null, words: null });
    }
  }
  return out.sort((a, b) => a.start - b.start);
}

const finite = (value: unknown): number | null => {
  if (typeof value !== 'number' && typeof value !== 'string') return null;
  if (typeof value === 'string' && value.trim() === '') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
};

/** Word timings of a service line within its clean text; one bad word drops them all. */
export function wordTimings(line: Fields, clean: string): WordTiming[] | null {
  const words = line.words;
  if (!Array.isArray(words) || words.length === 0) return null;
  const lineStart = finite(line.startMs) ?? 0;
  const lineEnd = finite(line.endMs);
  let from = 0;
  let previousEnd = lineStart;
  const out: WordTiming[] = [];
  for (const word of words) {
    if (!isRecord(word)) return null;
    const wordText = text(word.text).trim();
    const startMs = finite(word.startMs);
    const endMs = finite(word.endMs);
    if (!wordText || startMs === null || endMs === null) return null;
    if (startMs < previousEnd || endMs <= startMs || (lineEnd !== null && endMs > lineEnd)) return null;
    const at = clean.indexOf(wordText, from);
    if (at < 0) return null;
    out.push({ start: startMs / 1000, end: endMs / 1000, startOffset: at, endOffset: at + wordText.length });
    from = at + wordText.length;
    previousEnd = endMs;
  }
  return out;
}

/** The service's own lines when they have text, else the LRC texts. */
export function timedLines(answer: LyricsAnswer): TimedLine[] {
  const lines: TimedLine[] = [];
  for (const item of answer.lines) {
    if (!isRecord(item) || typeof item.text !== 'string') continue;
    const startMs = finite(item.startMs);
    if (startMs === null || startMs < 0) continue;
    const endMs = finite(item.endMs);
    const clean = cleanLyricsText(item.text);
    lines.push({
      start: startMs / 1000,
      text: clean,
      end: endMs !== null && endMs > startMs ? endMs / 1000 : null,
      words: wordTimings(item, clean),
    });
  }
  if (lines.some((line) => line.text)) return lines.sort((a, b) => a.start - b.start);
  return parseLrc(answer.syncedLyrics || answer.enhancedLrc);
}

export function normaliseLyrics(answer: unknown, option: string): LyricsResult {
  const read = readLyricsAnswer(answer);
  const lines = timedLines(read);
  let display = cleanLyricsText(read.lyrics);
  if (!display)
    display = lines
      .map((line) => line.text)
      .join('\n')
      .trim();
  if (!display) display = read.instrumental ? INSTRUMENTAL_TEXT : LYRICS_NOT_FOUND_TEXT;
  const common = { provider: read.provider, lyrics: display, duration: read.duration, instrumental: read.instrumental };
  if (isPlainLyricsProvider(option) || !lines.some((line) => line.text)) {
    return { ...common, syncedLyrics: null, enhancedLrc: null, lines: [], syncLevel: 'none', wordHighlighting: false };
  }
  const worded = lines.some((line) => line.words !== null);
  return {
    ...common,
    syncedLyrics: read.syncedLyrics || null,
    enhancedLrc: read.enhancedLrc || null,
    lines,
    syncLevel: worded ? 'word' : 'line',
    wordHighlighting: option === 'musixmatch-words' && read.provider === 'musixmatch' && worded,
  };
}

/**
 * The line being sung at `t` seconds, or -1. With `untilNext` a line lasts until the next
 * one starts; otherwise a line with an end leaves a gap after it.
 */
export function activeLineIndex(lines: TimedLine[], t: number, duration: number, untilNext = false): number {
  if ((duration > 0 && t >= duration) || !lines.length || !Number.isFinite(t) || t < lines[0].start) return -1;
  let lo = 0;
  let hi = lines.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (lines[mid].start <= t) lo = mid;
    else hi = mid - 1;
  }
  const line = lines[lo];
  if (!line.text) return -1;
  const end = untilNext ? (lines[lo + 1]?.start ?? null) : line.end;
  return end === null || t < end ? lo : -1;
}

/** The last word of the line that has started at `t`, or -1. */
export function activeWordIndex(line: TimedLine, t: number): number {
  if (!line.words || !Number.isFinite(t) || t < line.start) return -1;
  let found = -1;
  line.words.forEach((word, index) => {
    if (word.start <= t) found = index;
  });
  return found;
}

export interface WordSegment {
  text: string;
  /** The word's index; absent for the text between words. */
  index?: number;
}

export function wordSegments(line: TimedLine): WordSegment[] {
  if (!line.words) return [{ text: line.text }];
  const out: WordSegment[] = [];
  let at = 0;
  line.words.forEach((word, index) => {
    if (word.startOffset > at) out.push({ text: line.text.slice(at, word.startOffset) });
    out.push({ text: line.text.slice(word.startOffset, word.endOffset), index });
    at = word.endOffset;
  });
  if (at < line.text.length) out.push({ text: line.text.slice(at) });
  return out;
}

/** The first line with text. */
export const firstSungLine = (lines: TimedLine[]): TimedLine | undefined => lines.find((line) => line.text);

/** 3, 2 or 1 in the last seconds before the first line; null otherwise. */
export function countdownSeconds(lines: TimedLine[], t: number): number | null {
  const first = firstSungLine(lines);
  if (!first || !(t < first.start)) return null;
  const left = Math.ceil(first.start - t);
  return left >= 1 && left <= 3 ? left : null;
}
