// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { rewriteMediaAddress, rewriteMediaUrls, type MediaRewriteMode } from './media';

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
