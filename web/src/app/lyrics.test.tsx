// @vitest-environment jsdom
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Track, User } from '../api/types';
import { appStore, initialState, setAppState } from '../store';
import { mountEachTest } from '../testing/dom';

type Pending = { resolve: (answer: unknown) => void; reject: (error: unknown) => void };
const asked: Array<{ key: string; pending: Pending }> = [];
const api = vi.hoisted(() => ({ fetchTrackLyrics: vi.fn() }));
const player = vi.hoisted(() => ({ seek: vi.fn(), player: { audio: null } }));
vi.mock('../api/endpoints', () => api);
vi.mock('../player', () => player);

const { LyricsPanel } = await import('../player-ui/LyricsPanel');
const { FullScreenLyrics } = await import('./FullScreenLyrics');

const track = (id: string): Track => ({ id, artist: 'Band', title: `Song ${id}`, durationMs: 200_000 });
const user = (extra: Partial<User> = {}): User => ({ id: 'u1', ...extra });
const play = (t: Track) => setAppState({ queue: [{ key: `k-${t.id}`, track: t }], activeKey: `k-${t.id}` });
const viewport = () => document.querySelector('[aria-label="Текст песни"]')?.textContent;
const answer = (index: number, value: unknown) => act(async () => asked[index].pending.resolve(value));

describe('lyrics of the playing track', () => {
  const mounted = mountEachTest();
  beforeEach(() => {
    localStorage.clear();
    appStore.setState(initialState(), true);
    asked.length = 0;
    api.fetchTrackLyrics.mockReset();
    api.fetchTrackLyrics.mockImplementation(
      (query: { title: string; provider: string }) =>
        new Promise((resolve, reject) =>
          asked.push({ key: `${query.title}/${query.provider}`, pending: { resolve, reject } }),
        ),
    );
  });

  it('asks the sources of "auto" for an account that never chose one, passing over an instrumental answer', async () => {
    setAppState({ session: { token: 't', user: user() } });
    play(track('a'));
    await mounted.render(<LyricsPanel />);
    expect(viewport()).toBe('Загружаем текст…');
    await answer(0, { provider: 'lrclib', instrumental: true, lyrics: '♪ Инструментальный трек без слов ♪' });
    await answer(1, { provider: 'musixmatch', lyrics: 'words here' });
    expect(asked.map((a) => a.key)).toEqual(['Song a/lrclib', 'Song a/musixmatch']);
    expect(document.querySelector('.lyrics-plain')?.textContent).toBe('words here');
  });

  it('drops the late answer of a track already left behind', async () => {
    setAppState({ session: { token: 't', user: user({ preferredLyricsProvider: 'genius' }) } });
    play(track('a'));
    await mounted.render(<LyricsPanel />);
    await act(async () => play(track('b')));
    await answer(1, { provider: 'genius', lyrics: 'words of b' });
    await answer(0, { provider: 'genius', lyrics: 'words of a' });
    expect(asked.map((a) => a.key)).toEqual(['Song a/genius', 'Song b/genius']);
    expect(viewport()).toBe('words of b');
  });

  it('without a track the panel says to play something', async () => {
    await mounted.render(<LyricsPanel />);
    expect(document.querySelector('.empty-state')?.textContent).toContain('Включите музыку, чтобы увидеть текст.');
    expect(api.fetchTrackLyrics).not.toHaveBeenCalled();
  });

  it('full screen says when no source has words, and closes on its button', async () => {
    setAppState({ session: { token: 't', user: user({ preferredLyricsProvider: 'genius' }) }, lyricsFull: true });
    play(track('a'));
    await mounted.render(<FullScreenLyrics />);
    for (let i = 0; i < 3; i += 1) await answer(i, null);
    expect(document.querySelector('.lyrics-full-empty')?.textContent).toBe(
      'Для этого трека нет текстаМы не нашли слов ни у одного из источников',
    );
    const close = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Свернуть (Esc)'))!;
    await act(async () => close.click());
    expect(appStore.getState().lyricsFull).toBe(false);
  });
});
