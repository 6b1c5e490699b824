// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { mountEachTest } from '../testing/dom';
import { appStore, initialState, setAppState } from '../store';
import { DownloadsView } from './views';

const mounted = mountEachTest();

const job = (i: number, status = 'queued') => ({
  id: `job-${i}`,
  status,
  progress: 0,
  bytes: 0,
  track: { id: `t${i}`, title: `Песня ${i}`, artist: 'A' },
});

describe('the downloads view with a long job list', () => {
  it.each([
    [5, 5],
    [5000, 'a screenful'],
  ] as const)('of %i jobs draws %s of them', async (count, drawn) => {
    appStore.setState(initialState(), true);
    setAppState({ jobs: Array.from({ length: count }, (_, i) => job(i, i === 1 ? 'failed' : 'queued')) });
    await mounted.render(<DownloadsView />);
    const rows = mounted.container.querySelectorAll('.download-job');
    if (typeof drawn === 'number') expect(rows.length).toBe(drawn);
    else expect(rows.length).toBeLessThan(60);
    expect(rows[0].textContent).toContain('Песня 0');
    expect(rows[1].querySelector('[aria-label="Повторить скачивание"]')).not.toBeNull();

    // A new event with every job changed redraws only the drawn rows.
    await act(async () => setAppState({ jobs: Array.from({ length: count }, (_, i) => job(i, 'downloading')) }));
    const redrawn = mounted.container.querySelectorAll('.download-job');
    expect(redrawn.length).toBe(rows.length);
    expect(redrawn[1].textContent).toContain('0% / 0.0 МБ');
  });
});
