// Asking the lyrics sources one by one, in the order the listener's option sets.
import { hasLyricsText, INSTRUMENTAL_TEXT, LYRICS_NOT_FOUND_TEXT, readLyricsAnswer } from './logic';

export interface LyricsRequest {
  artist: string;
  title: string;
  provider: string;
  duration: number;
  fallback: false;
}

export type FetchLyrics = (request: LyricsRequest) => Promise<unknown>;

interface Attempt {
  provider: string;
  /** "auto" passes over an LRCLIB answer that only says the track is instrumental. */
  skipInstrumental?: boolean;
}

export function familyOf(provider: string): string {
  if (provider.startsWith('musixmatch')) return 'musixmatch';
  if (provider.startsWith('lrclib')) return 'lrclib';
  return provider;
}

export function lyricsAttempts(option: string): Attempt[] {
  const musixmatch = option === 'musixmatch-words' || option === 'musixmatch-plain' ? option : 'musixmatch';
  if (option === 'auto')
    return [{ provider: 'lrclib', skipInstrumental: true }, { provider: musixmatch }, { provider: 'genius' }];
  if (option.startsWith('musixmatch')) return [{ provider: musixmatch }, { provider: 'lrclib' }];
  if (option === 'genius') return [{ provider: 'genius' }, { provider: 'lrclib' }, { provider: musixmatch }];
  return [{ provider: option }, { provider: option === 'lrclib-plain' ? 'musixmatch-plain' : 'musixmatch' }];
}

export async function fetchLyricsWithFallback(
  fetchLyrics: FetchLyrics,
  artist: string,
  title: string,
  option: string,
  duration: number,
): Promise<unknown> {
  for (const attempt of lyricsAttempts(option)) {
    let answer: unknown;
    try {
      answer = await fetchLyrics({ artist, title, provider: attempt.provider, duration, fallback: false });
    } catch {
      continue;
    }
    const read = readLyricsAnswer(answer);
    if (read.provider !== familyOf(attempt.provider) || !hasLyricsText(read)) continue;
    if (attempt.skipInstrumental && !read.syncedLyrics.trim() && read.lyrics.trim() === INSTRUMENTAL_TEXT) continue;
    return answer;
  }
  return { lyrics: LYRICS_NOT_FOUND_TEXT, provider: null, syncedLyrics: null };
}
