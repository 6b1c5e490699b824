// The lyrics sources a listener can prefer, in the order they are offered.
export interface LyricsSourceOption {
  value: string;
  title: string;
  subtitle: string;
}

export const lyricsSourceOptions: readonly LyricsSourceOption[] = [
  { value: 'auto', title: 'Авто', subtitle: 'Автоматический выбор источника' },
  { value: 'lrclib', title: 'LRCLIB synced lyrics', subtitle: 'Текст с таймкодами, если они доступны' },
  { value: 'lrclib-plain', title: 'LRCLIB no synced', subtitle: 'Без таймкодов и автоматической прокрутки' },
  { value: 'musixmatch', title: 'Musixmatch synced lyrics', subtitle: 'Текст с таймкодами, если они доступны' },
  {
    value: 'musixmatch-words',
    title: 'Musixmatch synced words',
    subtitle: 'Подсветка слов; без их таймкодов — подсветка строк',
  },
  { value: 'musixmatch-plain', title: 'Musixmatch no synced', subtitle: 'Без таймкодов и автоматической прокрутки' },
  { value: 'genius', title: 'Genius', subtitle: 'Обычный текст без таймкодов' },
];

export const DEFAULT_LYRICS_PROVIDER = 'auto';

export function normalizeLyricsProvider(value: unknown): string {
  return lyricsSourceOptions.some((option) => option.value === value) ? (value as string) : 'lrclib';
}

/** A source without timing: the text is shown whole, without following the playback. */
export function isPlainLyricsProvider(value: string): boolean {
  return value === 'genius' || value.endsWith('-plain');
}

/** The listener's option; an account that never chose one reads "auto". */
export function lyricsOptionOf(user: { preferredLyricsProvider?: string | null } | null | undefined): string {
  return normalizeLyricsProvider(user?.preferredLyricsProvider ?? DEFAULT_LYRICS_PROVIDER);
}
