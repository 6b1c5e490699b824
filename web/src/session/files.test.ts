// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Track } from '../api/types';
import type { DownloadAdded } from '../frame/desktop';
import { appStore, initialState } from '../store';

const api = vi.hoisted(() => ({ resolveTrack: vi.fn(), getPlaybackTrack: vi.fn() }));
vi.mock('../api/endpoints', () => api);

const files = await import('./files');

const U1 = '11111111-1111-4111-8111-111111111111';
const U2 = '22222222-2222-4222-9222-222222222222';
const U3 = '33333333-3333-4333-9333-333333333333';
const track = (id: string, fields: Partial<Track> = {}): Track => ({
  id,
  artist: 'A',
  title: `T${id.slice(0, 1)}`,
  streamUrl: `https://s/${id}`,
  ...fields,
});

type Outcome = DownloadAdded | { refused: string };

function shell(answers: (tracks: unknown[]) => Promise<Outcome[]>) {
  const add = vi.fn(async (): Promise<DownloadAdded> => 'queued');
  const addMany = vi.fn(answers);
  window.desktop = { downloads: { add, addMany } } as unknown as NonNullable<typeof window.desktop>;
  return { add, addMany };
}

beforeEach(() => {
  vi.clearAllMocks();
  appStore.setState(initialState(), true);
  delete window.desktop;
});

describe('downloadTracks of a list', () => {
  it('queues the whole list with one call, in order, the stored and protected ones left out', async () => {
    const { add, addMany } = shell(async (tracks) => tracks.map((): Outcome => 'queued'));
    await files.downloadTracks([
      track(U1),
      track(U2, { streamUrl: 'zvk-media://audio/x' }),
      track(U3, { playbackMode: 'widevine', title: 'Locked' }),
      track(U2),
      track(U3),
    ]);
    expect(add).not.toHaveBeenCalled();
    expect(addMany).toHaveBeenCalledTimes(1);
    expect((addMany.mock.calls[0][0] as Track[]).map((t) => t.id)).toEqual([U1, U2, U3]);
    expect(appStore.getState().notice).toBe('«Locked» защищён DRM и не скачивается.');
  });

  it.each<[string, () => Promise<Outcome[]>, string]>([
    ['every track queued', async () => ['queued', 'queued', 'queued'], files.DOWNLOADS_QUEUED],
    ['some already there', async () => ['stored', 'queued', 'active'], files.DOWNLOADS_QUEUED],
    ['every track already there', async () => ['stored', 'active', 'active'], files.DOWNLOADS_ALREADY],
    [
      'one refused by the shell',
      async () => ['queued', { refused: 'Некорректная ссылка.' }, 'queued'],
      'Некорректная ссылка.',
    ],
    [
      'the call refused',
      async () => {
        throw 'invalid args `tracks` for command `downloads_add_many`';
      },
      'invalid args `tracks` for command `downloads_add_many`',
    ],
  ])('%s: the listener reads what happened', async (_name, answers, notice) => {
    const { addMany } = shell(answers);
    await files.downloadTracks([track(U1), track(U2), track(U3)]);
    expect(addMany).toHaveBeenCalledTimes(1);
    expect(appStore.getState().notice).toBe(notice);
  });

  it('resolves a few tracks at once and queues them in the list order whatever order the answers come in', async () => {
    const { addMany } = shell(async (tracks) => tracks.map((): Outcome => 'queued'));
    const waiting: Array<() => void> = [];
    let running = 0;
    let most = 0;
    api.resolveTrack.mockImplementation(({ title }: { title: string }) => {
      running += 1;
      most = Math.max(most, running);
      return new Promise((resolve) =>
        waiting.push(() => {
          running -= 1;
          resolve({ id: `r-${title}`, artist: 'A', title, streamUrl: 'https://s/r' });
        }),
      );
    });
    const list = Array.from({ length: 20 }, (_, i) => track(`sc${i}`, { title: `n${i}`, streamUrl: undefined }));
    const done = files.downloadTracks(list);
    // Answers come newest first.
    while (addMany.mock.calls.length === 0) {
      await new Promise((r) => setTimeout(r, 0));
      waiting.pop()?.();
    }
    await done;
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThan(20);
    expect((addMany.mock.calls[0][0] as Track[]).map((t) => t.title)).toEqual(list.map((t) => t.title));
  });

  it('asks the service only for tracks whose link the shell cannot ask for itself', async () => {
    const { addMany } = shell(async (tracks) => tracks.map((): Outcome => 'queued'));
    api.getPlaybackTrack.mockImplementation(async (id: string) => track(id, { sourceProvider: 'yandex' }));
    await files.downloadTracks([
      track(U1, { sourceProvider: 'yandex', backendTrackId: U1 }),
      track(U2, { sourceProvider: 'deezer' }),
      track(U3, { sourceProvider: 'yandex', backendTrackId: U1 }),
    ]);
    expect(api.getPlaybackTrack.mock.calls).toEqual([[U1]]);
    expect((addMany.mock.calls[0][0] as Track[]).map((t) => t.id)).toEqual([U1, U2, U1]);
  });

  it('a single track keeps the single command', async () => {
    const { add, addMany } = shell(async () => []);
    await files.downloadTracks([track(U1)]);
    expect(addMany).not.toHaveBeenCalled();
    expect(add).toHaveBeenCalledWith(track(U1));
    expect(appStore.getState().notice).toBe(files.DOWNLOADS_QUEUED);
  });
});
