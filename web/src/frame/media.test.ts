// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { rewriteMediaAddress, rewriteMediaUrls, storedArtworkAddress, type MediaRewriteMode } from './media';

const loopback: MediaRewriteMode = { kind: 'loopback', mediaBase: 'http://127.0.0.1:4321/tok/' };
const windows: MediaRewriteMode = { kind: 'windows' };

describe('rewriteMediaAddress', () => {
  it.each<[MediaRewriteMode, string, string]>([
    [windows, 'zvk-media://audio/abc', 'http://zvk-media.localhost/audio/abc'],
    [windows, 'zvk-media://artwork/abc', 'http://zvk-media.localhost/artwork/abc'],
    [windows, 'zvk-media://other/abc', 'zvk-media://other/abc'],
    [windows, 'https://x.test/zvk-media://audio/a', 'https://x.test/zvk-media://audio/a'],
    [loopback, 'zvk-media://audio/abc', 'http://127.0.0.1:4321/tok/audio/abc'],
    [loopback, 'http://zvk-media.localhost/artwork/a-b', 'http://127.0.0.1:4321/tok/artwork/a-b'],
    [loopback, 'zvk-media://thumbs/abc', 'zvk-media://thumbs/abc'],
    [loopback, 'https://cdn.test/a.mp3', 'https://cdn.test/a.mp3'],
    [{ kind: 'loopback', mediaBase: 'http://127.0.0.1:1/t' }, 'zvk-media://audio/x', 'http://127.0.0.1:1/t/audio/x'],
    [{ kind: 'none' }, 'zvk-media://audio/abc', 'zvk-media://audio/abc'],
  ])('%o: %s', (mode, input, expected) => {
    expect(rewriteMediaAddress(input, mode)).toBe(expected);
  });
});

describe('storedArtworkAddress', () => {
  // The media controls get a stored cover in its scheme form whatever form the page holds.
  it.each<[string, string | undefined, string | null]>([
    ['http://127.0.0.1:4321/tok/artwork/L1', 'http://127.0.0.1:4321/tok/', 'zvk-media://artwork/L1'],
    ['http://127.0.0.1:4321/tok/artwork/L1', 'http://127.0.0.1:4321/tok', 'zvk-media://artwork/L1'],
    ['http://zvk-media.localhost/artwork/L2', undefined, 'zvk-media://artwork/L2'],
    ['zvk-media://artwork/L3', 'http://127.0.0.1:4321/tok/', 'zvk-media://artwork/L3'],
    ['http://127.0.0.1:4321/tok/audio/L1', 'http://127.0.0.1:4321/tok/', null],
    ['zvk-media://audio/L1', undefined, null],
    ['http://127.0.0.1:9999/other/artwork/L1', 'http://127.0.0.1:4321/tok/', null],
    ['http://127.0.0.1:4321/tok/artwork/', 'http://127.0.0.1:4321/tok/', null],
    ['file:///home/u/cover.jpg', 'http://127.0.0.1:4321/tok/', null],
    ['http://127.0.0.1:4321/tok/artwork/L1', undefined, null],
  ])('%s (media base %s)', (url, base, expected) => {
    expect(storedArtworkAddress(url, base)).toBe(expected);
  });
});

describe('rewriteMediaUrls', () => {
  it('rewrites the source property and the src attribute of media elements only', () => {
    rewriteMediaUrls(loopback);
    const audio = document.createElement('audio');
    audio.src = 'zvk-media://audio/one';
    expect(audio.getAttribute('src')).toBe('http://127.0.0.1:4321/tok/audio/one');
    audio.setAttribute('src', 'zvk-media://audio/two');
    expect(audio.getAttribute('src')).toBe('http://127.0.0.1:4321/tok/audio/two');
    const img = document.createElement('img');
    img.setAttribute('src', 'zvk-media://artwork/three');
    expect(img.getAttribute('src')).toBe('zvk-media://artwork/three');
  });
});
