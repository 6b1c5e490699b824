// Lyrics of a shared track: the answer turned into plain text or timed lines.

export const LYRICS_NOT_FOUND = 'Текст для этой песни не найден.';
export const INSTRUMENTAL_TEXT = '♪ Инструментальный трек без слов ♪';

export interface TimedLine {
  start: number;
  end: number | null;
  text: string;
}

export interface ShareLyrics {
  provider: 'lrclib' | 'musixmatch' | 'genius' | null;
  lyrics: string;
  instrumental: boolean;
  lines: TimedLine[];
}

const HEADER_TAG = /^\s*\[(ar|ti|al|by|offset|length|re|ve):[^\]]*\]\s*$/i;
const TIME_TAG = /[[<]((?:\d+:)?\d+:\d{2}(?:[.,]\d{1,3})?)[\]>]/g;

export function parseLrcTime(tag: string): number | null {
  const parts = tag.replace(',', '.').split(':');
  if (parts.length < 2 || parts.length > 3) return null;
  const nums = parts.map(Number);
  if (nums.some((n) => !Number.isFinite(n))) return null;
  const seconds = nums[nums.length - 1];
  const minutes = nums[nums.length - 2];
  const hours = nums.length === 3 ? nums[0] : 0;
  if (seconds < 0 || seconds >= 60 || minutes < 0 || hours < 0) return null;
  return hours * 3600 + minutes * 60 + seconds;
}

export function cleanLyricsText(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .filter((line) => !HEADER_TAG.test(line))
    .map((line) => line.replace(TIME_TAG, '').trimEnd())
    .join('\n')
    .trim();
}

export function parseLrc(text: string | null | undefined): TimedLine[] {
  if (!text) return [];
  const rows = text.replace(/\r\n?/g, '\n').split('\n');
  let offset = 0;
  for (const row of rows) {
    const m = /^\s*\[offset:\s*([+-]?\d+)\s*\]\s*$/i.exec(row);
    if (m) offset = Number(m[1]) / 1000;
  }
  const out: TimedLine[] = [];
  for (const row of rows) {
    if (!/^\s*\[/.test(row)) continue;
    const lead = /^\s*((?:\[[^\]]*\])+)/.exec(row);
    if (!lead) continue;
    const body = row
      .replace(TIME_TAG, '')
      .replace(/^\s*(\[[^\]]*\])*/, '')
      .trim();
    for (const tag of lead[1].matchAll(/\[([^\]]*)\]/g)) {
      const at = parseLrcTime(tag[1]);
      if (at === null) continue;
      const start = Math.round((at - offset) * 1000) / 1000;
      if (start < 0) continue;
      out.push({ start, end: null, text: body });
    }
  }
  return out.sort((a, b) => a.start - b.start);
}

function pick(record: Record<string, unknown>, ...keys: string[]): unknown {
  for (const key of keys) if (record[key] !== undefined && record[key] !== null) return record[key];
  return undefined;
}

export function normalizeShareLyrics(answer: unknown): ShareLyrics {
  const record = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const word = pick(record, 'provider', 'source');
  const provider = word === 'lrclib' || word === 'musixmatch' || word === 'genius' ? word : null;
  const plain = pick(record, 'lyrics', 'text');
  const synced = pick(record, 'syncedLyrics', 'lrc');
  const enhanced = record.enhancedLrc;
  const instrumental = record.instrumental === true;
  let lines: TimedLine[] = [];
  if (Array.isArray(record.lines)) {
    for (const item of record.lines as Array<Record<string, unknown>>) {
      const startMs = Number(item?.startMs);
      if (typeof item?.text !== 'string' || !Number.isFinite(startMs) || startMs < 0) continue;
      const endMs = Number(item.endMs);
      lines.push({
        start: startMs / 1000,
        end: Number.isFinite(endMs) && endMs > startMs ? endMs / 1000 : null,
        text: cleanLyricsText(item.text),
      });
    }
    lines.sort((a, b) => a.start - b.start);
  }
  if (!lines.some((l) => l.text))
    lines = parseLrc(typeof synced === 'string' && synced ? synced : (enhanced as string));
  let text = typeof plain === 'string' ? cleanLyricsText(plain) : '';
  if (!text)
    text = lines
      .map((l) => l.text)
      .join('\n')
      .trim();
  if (!text) text = instrumental ? INSTRUMENTAL_TEXT : LYRICS_NOT_FOUND;
  if (!lines.some((l) => l.text)) lines = [];
  return { provider, lyrics: text, instrumental, lines };
}

/** The line being sung at `t` seconds, or -1. */
export function activeLineIndex(lines: TimedLine[], t: number, duration: number): number {
  if (!lines.length || !Number.isFinite(t) || (duration > 0 && t >= duration) || t < lines[0].start) return -1;
  let lo = 0;
  let hi = lines.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (lines[mid].start <= t) lo = mid;
    else hi = mid - 1;
  }
  const line = lines[lo];
  if (!line.text) return -1;
  if (line.end !== null && t >= line.end) return -1;
  return lo;
}
