import { describe, expect, it } from 'vitest';
import { BoundedMap } from './boundedMap';
import { fetchLyricsWithFallback, type LyricsRequest } from './fallback';
import {
  activeLineIndex,
  activeWordIndex,
  cleanLyricsText,
  countdownSeconds,
  INSTRUMENTAL_TEXT,
  LYRICS_NOT_FOUND_TEXT,
  normaliseLyrics,
  parseLrc,
  parseLrcTime,
  wordSegments,
  wordTimings,
  type TimedLine,
} from './logic';
import { rangeFill } from './RangeInput';
import { isPlainLyricsProvider, lyricsOptionOf } from './sources';

const line = (start: number, text: string, end: number | null = null): TimedLine => ({ start, text, end, words: null });

describe('LRC times and texts', () => {
  it.each<[string, number | null]>([
    ['00:12.5', 12.5],
    ['1:00:12,50', 3612.5],
    ['02:03', 123],
    ['00:12.345', 12.345],
    ['00:60.00', null],
    ['00:-1', null],
    ['-1:10', null],
    ['ab:10', null],
    [':10', null],
    ['10', null],
    ['1:2:3:4', null],
  ])('parseLrcTime(%s) = %s', (tag, seconds) => {
    expect(parseLrcTime(tag)).toBe(seconds);
  });

  it.each<[string, string, TimedLine[]]>([
    ['empty', '', []],
    [
      'repeated tags, the offset, and a line moved before 0 dropped',
      '[ar:Someone]\n[offset:500]\n[00:00.20]gone\n[00:05.00][00:10.00]twice\n[00:02.00]first',
      [line(1.5, 'first'), line(4.5, 'twice'), line(9.5, 'twice')],
    ],
    [
      'malformed times drop only their lines',
      '[00:01.00]one\n[00:75.00]bad seconds\n[0x:02.00]bad minutes\n[00:03.00]three',
      [line(1, 'one'), line(3, 'three')],
    ],
    ['a negative offset moves lines later', '[OFFSET:-250]\r\n[00:01.00]late', [line(1.25, 'late')]],
    ['word tags leave the text', '[00:02.00]<00:02.00>so <00:02.50>long', [line(2, 'so long')]],
    ['untimed lines are not lines', 'plain words\n  [00:04.00]  timed  ', [line(4, 'timed')]],
  ])('parseLrc: %s', (_, text, lines) => {
    expect(parseLrc(text)).toEqual(lines);
  });

  it('cleans header tags, time tags and line ends from display text', () => {
    expect(cleanLyricsText('[ti:Song]\r\n[Ar:Who]\r\n[00:01.00]one  \r[00:02.00]<00:02.10>two\n\n')).toBe('one\ntwo');
    expect(cleanLyricsText('[Verse 1]\nwords')).toBe('[Verse 1]\nwords');
  });
});

describe('word timings', () => {
  const base = { startMs: 1000, endMs: 3000 };
  const words = (...list: Array<[string, number, number]>) =>
    list.map(([text, startMs, endMs]) => ({ text, startMs, endMs }));
  it.each<[string, Record<string, unknown>, unknown]>([
    ['none without words', { ...base, words: [] }, null],
    [
      'each word found after the one before',
      { ...base, words: words(['la', 1000, 1400], ['la', 1500, 2000]) },
      [
        { start: 1, end: 1.4, startOffset: 0, endOffset: 2 },
        { start: 1.5, end: 2, startOffset: 3, endOffset: 5 },
      ],
    ],
    ['a word not in the line', { ...base, words: words(['la', 1000, 1400], ['zz', 1500, 2000]) }, null],
    ['a word before the previous end', { ...base, words: words(['la', 1000, 1600], ['la', 1500, 2000]) }, null],
    ['a word past the line end', { ...base, words: words(['la', 1000, 1400], ['la', 1500, 3500]) }, null],
    ['an empty word', { ...base, words: words(['la', 1000, 1400], [' ', 1500, 2000]) }, null],
    ['a word without times', { ...base, words: [{ text: 'la', startMs: 1000 }] }, null],
  ])('%s', (_, serviceLine, expected) => {
    expect(wordTimings(serviceLine, 'la la')).toEqual(expected);
  });

  it('a bad word removes the timings of its own line only', () => {
    const result = normaliseLyrics(
      {
        provider: 'musixmatch',
        lines: [
          { text: 'one two', startMs: 1000, endMs: 2000, words: words(['one', 1000, 1400], ['two', 1400, 1900]) },
          { text: 'three four', startMs: 3000, endMs: 4000, words: words(['three', 3000, 3400], ['five', 3400, 3900]) },
        ],
      },
      'musixmatch-words',
    );
    expect(result.lines.map((l) => l.words?.length ?? null)).toEqual([2, null]);
    expect(result.wordHighlighting).toBe(true);
    expect(wordSegments(result.lines[0])).toEqual([
      { text: 'one', index: 0 },
      { text: ' ' },
      { text: 'two', index: 1 },
    ]);
    expect(wordSegments(result.lines[1])).toEqual([{ text: 'three four' }]);
    expect([0.5, 1, 1.2, 1.5, 5].map((t) => activeWordIndex(result.lines[0], t))).toEqual([-1, 0, 0, 1, 1]);
  });
});

describe('normaliseLyrics', () => {
  it('prefers service lines, falls back to LRC, and keeps malformed service lines out', () => {
    const timed = normaliseLyrics(
      {
        data: {
          source: 'musixmatch',
          lines: [
            { text: 'b', startMs: 2000 },
            { text: 'a', startMs: 1000, endMs: 1500 },
            { text: 'bad', startMs: 'soon' },
            { text: 'worse', startMs: -5 },
          ],
          track: { durationMs: 30000 },
        },
      },
      'auto',
    );
    expect(timed.lines).toEqual([
      { start: 1, text: 'a', end: 1.5, words: null },
      { start: 2, text: 'b', end: null, words: null },
    ]);
    expect(timed).toMatchObject({ lyrics: 'a\nb', provider: 'musixmatch', duration: 30, syncLevel: 'line' });
    expect(timed.wordHighlighting).toBe(false);
    expect(normaliseLyrics({ source: 'lrclib', lrc: '[00:01.00]x' }, 'lrclib').lines).toHaveLength(1);
  });

  it.each<[string, unknown, string, Record<string, unknown>]>([
    [
      'a plain option shows synced lyrics as plain text',
      { provider: 'lrclib', lyrics: 'one\ntwo', syncedLyrics: '[00:01.00]one\n[00:02.00]two' },
      'lrclib-plain',
      { lines: [], syncLevel: 'none', syncedLyrics: null, lyrics: 'one\ntwo' },
    ],
    [
      'an instrumental without words',
      { provider: 'other', instrumental: true, lyrics: '' },
      'auto',
      { provider: null, lyrics: INSTRUMENTAL_TEXT, lines: [], instrumental: true },
    ],
    ['nothing at all', null, 'auto', { provider: null, lyrics: LYRICS_NOT_FOUND_TEXT, duration: null }],
    [
      'word highlighting needs the words option',
      {
        provider: 'musixmatch',
        lines: [{ text: 'hi', startMs: 0, endMs: 900, words: [{ text: 'hi', startMs: 0, endMs: 800 }] }],
      },
      'musixmatch',
      { wordHighlighting: false, syncLevel: 'word' },
    ],
  ])('%s', (_, answer, option, expected) => {
    expect(normaliseLyrics(answer, option)).toMatchObject(expected);
  });

  it('keeps markup as text', () => {
    expect(normaliseLyrics({ provider: 'genius', lyrics: '<img src=x onerror=alert(1)>' }, 'genius').lyrics).toBe(
      '<img src=x onerror=alert(1)>',
    );
  });
});

describe('the active line, word and countdown', () => {
  const lines = [line(1, 'a', 5), line(8, 'b'), line(12, ''), line(15, 'c', 16)];
  it.each<[number, number, boolean, number]>([
    [0.5, 100, false, -1],
    [1, 100, false, 0],
    [4.99, 100, false, 0],
    [6, 100, false, -1],
    [6, 100, true, 0],
    [8, 100, false, 1],
    [12.5, 100, false, -1],
    [15.5, 100, false, 3],
    [17, 100, false, -1],
    [17, 100, true, 3],
    [100, 100, true, -1],
    [50, 0, true, 3],
    [NaN, 100, true, -1],
  ])('at %s s of %s (until next: %s) line %s', (t, duration, untilNext, index) => {
    expect(activeLineIndex(lines, t, duration, untilNext)).toBe(index);
  });

  it('no lines, no active line', () => {
    expect(activeLineIndex([], 3, 10)).toBe(-1);
  });

  it.each<[number, number | null]>([
    [5, null],
    [7, 3],
    [7.6, 3],
    [8.5, 2],
    [9.8, 1],
    [10, null],
    [11, null],
  ])('countdown at %s s before a first line at 10 s: %s', (t, shown) => {
    expect(countdownSeconds([line(2, ''), line(10, 'first')], t)).toBe(shown);
  });
});

describe('sources in order', () => {
  type Answers = Record<string, unknown>;
  const song = (provider: string) => ({ provider, lyrics: `${provider} words`, syncedLyrics: null });
  const run = async (option: string, answers: Answers) => {
    const asked: string[] = [];
    const fetchLyrics = async (request: LyricsRequest) => {
      asked.push(request.provider);
      expect(request).toMatchObject({ artist: 'A', title: 'T', duration: 200, fallback: false });
      const answer = answers[request.provider];
      if (answer instanceof Error) throw answer;
      return answer ?? null;
    };
    const answer = (await fetchLyricsWithFallback(fetchLyrics, 'A', 'T', option, 200)) as { provider: string | null };
    return { asked, provider: answer.provider };
  };

  it.each<[string, string, Answers, string[], string | null]>([
    ['auto takes LRCLIB first', 'auto', { lrclib: song('lrclib') }, ['lrclib'], 'lrclib'],
    [
      'auto passes over an instrumental-only LRCLIB answer',
      'auto',
      { lrclib: { provider: 'lrclib', lyrics: INSTRUMENTAL_TEXT, instrumental: true }, musixmatch: song('musixmatch') },
      ['lrclib', 'musixmatch'],
      'musixmatch',
    ],
    [
      'a failed request and an answer of another source count as none',
      'auto',
      { lrclib: new Error('down'), musixmatch: song('genius'), genius: song('genius') },
      ['lrclib', 'musixmatch', 'genius'],
      'genius',
    ],
    [
      'words ask Musixmatch with the option',
      'musixmatch-words',
      { lrclib: song('lrclib') },
      ['musixmatch-words', 'lrclib'],
      'lrclib',
    ],
    ['Genius, then LRCLIB, then Musixmatch', 'genius', {}, ['genius', 'lrclib', 'musixmatch'], null],
    ['plain LRCLIB falls back to plain Musixmatch', 'lrclib-plain', {}, ['lrclib-plain', 'musixmatch-plain'], null],
    [
      'blank text is no answer',
      'lrclib',
      { lrclib: { provider: 'lrclib', lyrics: '  ' } },
      ['lrclib', 'musixmatch'],
      null,
    ],
  ])('%s', async (_, option, answers, asked, provider) => {
    expect(await run(option, answers)).toEqual({ asked, provider });
  });

  it('all failing answers the not-found text', async () => {
    expect(await fetchLyricsWithFallback(async () => null, 'A', 'T', 'auto', 1)).toEqual({
      lyrics: LYRICS_NOT_FOUND_TEXT,
      provider: null,
      syncedLyrics: null,
    });
  });

  it.each<[unknown, string]>([
    [undefined, 'auto'],
    [null, 'auto'],
    ['musixmatch-words', 'musixmatch-words'],
    ['nonsense', 'lrclib'],
  ])('the option of an account with %s is %s', (preferred, option) => {
    expect(lyricsOptionOf({ preferredLyricsProvider: preferred as string | null | undefined })).toBe(option);
    expect(lyricsOptionOf(null)).toBe('auto');
  });

  it.each([
    ['genius', true],
    ['lrclib-plain', true],
    ['musixmatch-plain', true],
    ['musixmatch-words', false],
    ['auto', false],
  ])('%s is plain: %s', (option, plain) => {
    expect(isPlainLyricsProvider(option)).toBe(plain);
  });
});

describe('helpers', () => {
  it.each<[number, number | undefined, number | undefined, number]>([
    [50, undefined, undefined, 50],
    [0.25, 0, 1, 25],
    [-3, 0, 1, 0],
    [7, 0, 1, 100],
    [5, 5, 5, 0],
    [NaN, 0, 1, 0],
  ])('range fill of %s in %s..%s is %s%%', (value, min, max, fill) => {
    expect(rangeFill(value, min, max)).toBe(fill);
  });

  it('a bounded map drops the oldest written entries', () => {
    const map = new BoundedMap<string, number>(2);
    map.set('a', 1);
    map.set('b', 2);
    map.set('a', 3);
    map.set('c', 4);
    expect([map.has('a'), map.has('b'), map.has('c'), map.size]).toEqual([true, false, true, 2]);
  });
});
