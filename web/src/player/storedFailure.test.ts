import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Track } from '../api/types';
import { endedEarly, STORED_FILE_BROKEN, STORED_FILE_UNSUPPORTED, storedFailureText } from './storedFailure';

describe('a stored copy that ends early', () => {
  it.each([
    [{ durationMs: 200_000 }, 100, true],
    [{ durationMs: 200_000 }, 198, false],
    [{ durationMs: 200_000 }, 196.9, true],
    [{}, 10, false],
    [{ durationMs: 0 }, 10, false],
    [null, 10, false],
  ])('%j at %s s: %s', (track, position, expected) => {
    expect(endedEarly(track as never, position)).toBe(expected);
  });
});

describe('why a stored copy did not play', () => {
  const track = { id: 'local:1', title: 'T', artist: 'A', localId: '1', streamUrl: 'zvk-media://audio/1' } as Track;
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['a whole file in a format the player cannot play', async () => 'unsupported', STORED_FILE_UNSUPPORTED],
    ['a damaged file', async () => 'damaged', STORED_FILE_BROKEN],
    ['a missing file', async () => 'missing', STORED_FILE_BROKEN],
    ['a shell that cannot look', () => Promise.reject(new Error('gone')), STORED_FILE_BROKEN],
  ])('%s', async (_name, fileState, expected) => {
    const asked = vi.fn(fileState);
    vi.stubGlobal('window', { desktop: { downloads: { fileState: asked } } });
    expect(await storedFailureText(track)).toBe(expected);
    expect(asked).toHaveBeenCalledWith('1');
  });

  it('outside the shell: the usual words', async () => {
    expect(await storedFailureText(track)).toBe(STORED_FILE_BROKEN);
  });
});
