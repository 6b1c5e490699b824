// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountEachTest } from '../testing/dom';
import { normaliseLyrics } from './logic';
import { LyricsReader, MANUAL_MS, PLAIN_SCROLL_LIMIT, type LyricsReaderProps } from './LyricsReader';
import { RangeInput } from './RangeInput';

const mounted = mountEachTest();
afterEach(() => {
  vi.useRealTimers();
});

const synced = normaliseLyrics(
  { provider: 'lrclib', syncedLyrics: '[00:10.00]first line\n[00:14.00]second line\n[00:18.00]third line' },
  'auto',
);
const track = { id: 't1', title: 'Song', artist: 'Band' };

function props(extra: Partial<LyricsReaderProps> = {}): LyricsReaderProps {
  return {
    track,
    result: synced,
    loading: false,
    error: '',
    position: 0,
    duration: 60,
    playing: true,
    buffering: false,
    onSeek: vi.fn(),
    ...extra,
  };
}
const render = (p: LyricsReaderProps) => mounted.render(<LyricsReader {...p} />);
const viewport = () => mounted.container.querySelector<HTMLElement>('[aria-label="Текст песни"]')!;
const activeText = () => mounted.container.querySelector('.lyrics-line.active')?.textContent ?? null;
const lineButton = (text: string) =>
  Array.from(mounted.container.querySelectorAll<HTMLButtonElement>('.lyrics-line')).find(
    (b) => b.textContent === text,
  )!;

describe('LyricsReader', () => {
  it('counts down before the first line, then lights the line reached', async () => {
    await render(props({ position: 7.6 }));
    expect(mounted.container.querySelector('.lyrics-preroll.shown')?.textContent).toBe('3');
    expect(activeText()).toBeNull();
    await render(props({ position: 9.8 }));
    expect(mounted.container.querySelector('.lyrics-preroll.shown')?.textContent).toBe('1');
    await render(props({ position: 15 }));
    expect(mounted.container.querySelector('.lyrics-preroll.shown')).toBeNull();
    expect(activeText()).toBe('second line');
    expect(mounted.container.querySelector('[aria-current="true"]')?.textContent).toBe('second line');
  });

  it('a click on a line seeks to its start; without seeking the lines are disabled', async () => {
    const onSeek = vi.fn();
    await render(props({ position: 15, onSeek }));
    act(() => lineButton('third line').click());
    expect(onSeek).toHaveBeenCalledWith(18);
    await render(props({ position: 15, onSeek, canSeek: false }));
    expect(lineButton('third line').disabled).toBe(true);
  });

  it('leaves the listener scrolling alone for 3 s after the wheel, and a line click ends that at once', async () => {
    vi.useFakeTimers();
    await render(props({ position: 15 }));
    act(() => {
      viewport().dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: 40 }));
    });
    expect(activeText()).toBeNull();
    act(() => vi.advanceTimersByTime(MANUAL_MS - 100));
    expect(activeText()).toBeNull();
    act(() => vi.advanceTimersByTime(200));
    expect(activeText()).toBe('second line');

    act(() => {
      viewport().dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'PageDown' }));
    });
    expect(activeText()).toBeNull();
    act(() => lineButton('first line').click());
    expect(activeText()).toBe('second line');
  });

  it('shows lyrics text as text, never as markup', async () => {
    const result = normaliseLyrics({ provider: 'genius', lyrics: '<b id="injected">bold</b>\nline' }, 'genius');
    await render(props({ result }));
    expect(mounted.container.querySelector('#injected')).toBeNull();
    expect(mounted.container.querySelector('.lyrics-plain')?.textContent).toBe('<b id="injected">bold</b>\nline');
  });

  it.each<[string, Partial<LyricsReaderProps>, string]>([
    ['loading', { loading: true }, 'Загружаем текст…'],
    ['an error', { error: 'Не удалось загрузить текст' }, 'Не удалось загрузить текст'],
    [
      'an instrumental',
      { result: normaliseLyrics({ provider: 'lrclib', instrumental: true }, 'auto') },
      'Инструментальная композиция',
    ],
    ['nothing yet', { result: null }, 'Текст пока не найден.'],
  ])('while %s the viewport says so', async (_, extra, text) => {
    await render(props(extra));
    expect(viewport().textContent).toBe(text);
  });

  it('names the source only when asked and known', async () => {
    await render(props({ showSource: true }));
    expect(mounted.container.querySelector('.lyrics-source')?.textContent).toBe('Источник: lrclib');
    await render(props({ showSource: false }));
    expect(mounted.container.querySelector('.lyrics-source')).toBeNull();
  });

  it('lights the sung words of a word-timed line', async () => {
    const result = normaliseLyrics(
      {
        provider: 'musixmatch',
        lines: [
          {
            text: 'one two three',
            startMs: 1000,
            endMs: 4000,
            words: [
              { text: 'one', startMs: 1000, endMs: 1900 },
              { text: 'two', startMs: 2000, endMs: 2900 },
              { text: 'three', startMs: 3000, endMs: 3900 },
            ],
          },
        ],
      },
      'musixmatch-words',
    );
    await render(props({ result, position: 2.5, playing: false }));
    const lit = Array.from(mounted.container.querySelectorAll('.lyrics-word.lit')).map((w) => w.textContent);
    expect(lit).toEqual(['one', 'two']);
  });

  it('remembers where plain lyrics were scrolled, for a bounded number of tracks', async () => {
    const plain = normaliseLyrics({ provider: 'genius', lyrics: 'a\nb\nc' }, 'genius');
    await render(props({ result: plain, track: { id: 'kept' } }));
    act(() => {
      viewport().scrollTop = 120;
      viewport().dispatchEvent(new Event('scroll'));
    });
    for (let i = 0; i <= PLAIN_SCROLL_LIMIT; i += 1) {
      await render(props({ result: plain, track: { id: `other-${i}` } }));
      if (i === 0) {
        await render(props({ result: plain, track: { id: 'kept' } }));
        expect(viewport().scrollTop).toBe(120);
        await render(props({ result: plain, track: { id: 'other-0' } }));
      }
      act(() => {
        viewport().scrollTop = 10;
        viewport().dispatchEvent(new Event('scroll'));
      });
    }
    await render(props({ result: plain, track: { id: 'kept' } }));
    expect(viewport().scrollTop).toBe(0);
  });
});

describe('RangeInput', () => {
  it('tells its style how full it is', async () => {
    await mounted.render(<RangeInput aria-label="Громкость" min={0} max={2} value={0.5} onChange={() => undefined} />);
    const input = mounted.container.querySelector('input')!;
    expect([input.type, input.style.backgroundSize, input.value]).toEqual(['range', '25% 100%', '0.5']);
  });
});
