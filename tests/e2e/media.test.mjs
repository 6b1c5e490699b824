// The media controls of the real program: its MPRIS player on the session
// bus, read and driven by playerctl while the page plays audio.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';

const playerctl = (...args) => {
  try {
    return execFileSync('playerctl', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch (e) {
    return (e.stdout || '').trim();
  }
};

// One second of a quiet tone as a WAV file, played in a loop.
const playTone = `
  const rate = 8000, n = rate;
  const buf = new DataView(new ArrayBuffer(44 + n * 2));
  const text = (at, s) => [...s].forEach((c, i) => buf.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF'); buf.setUint32(4, 36 + n * 2, true); text(8, 'WAVEfmt ');
  buf.setUint32(16, 16, true); buf.setUint16(20, 1, true); buf.setUint16(22, 1, true);
  buf.setUint32(24, rate, true); buf.setUint32(28, rate * 2, true); buf.setUint16(32, 2, true);
  buf.setUint16(34, 16, true); text(36, 'data'); buf.setUint32(40, n * 2, true);
  for (let i = 0; i < n; i++) buf.setInt16(44 + i * 2, Math.sin(i / 8) * 500, true);
  const audio = new Audio(URL.createObjectURL(new Blob([buf], { type: 'audio/wav' })));
  audio.loop = true;
  window.__tone = audio;
  await audio.play();
  const start = audio.currentTime;
  for (let i = 0; i < 50 && audio.currentTime === start; i++) await new Promise((r) => setTimeout(r, 100));
  return { paused: audio.paused, moved: audio.currentTime !== start };`;

describe('media controls', () => {
  let d;
  before(async () => {
    d = await Driver.start();
    await d.run(`window.__mediaWords = [];
      await window.__ZVK__.listen('zvk:media', (word) => window.__mediaWords.push(word));
      return true;`);
  });
  after(async () => {
    await d?.quit();
  });

  it('is the only player on the bus while the page plays audio', async () => {
    const tone = await d.run(playTone);
    assert.deepEqual(tone, { paused: false, moved: true });
    await d.run(`await window.__ZVK__.invoke('media_update',
      { title: 'Песня', artist: 'Исполнитель', artwork: 'https://img.example/c.jpg', playing: true }); return true;`);
    await d.waitFor(() => playerctl('-p', 'zvk', 'status') === 'Playing', { what: 'status Playing' });
    // Give a page-side player time to appear if it ever could.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(playerctl('-l'), 'zvk');
    assert.equal(
      playerctl('-p', 'zvk', 'metadata', '--format', '{{title}}|{{artist}}|{{mpris:artUrl}}'),
      'Песня|Исполнитель|https://img.example/c.jpg',
    );
  });

  it('follows media_playing and media_clear', async () => {
    await d.run(`await window.__ZVK__.invoke('media_playing', { playing: false }); return true;`);
    await d.waitFor(() => playerctl('-p', 'zvk', 'status') === 'Paused', { what: 'status Paused' });
    await d.run(`await window.__ZVK__.invoke('media_clear', {}); return true;`);
    await d.waitFor(() => playerctl('-p', 'zvk', 'status') === 'Stopped', { what: 'status Stopped' });
  });

  it('sends the controls\' buttons to the page as zvk:media words', async () => {
    // With a track to act on: after the clear above, the controls offer nothing.
    await d.run(`await window.__ZVK__.invoke('media_update',
      { title: 'Песня', artist: 'Исполнитель', artwork: null, playing: false }); return true;`);
    await d.waitFor(() => playerctl('-p', 'zvk', 'status') === 'Paused', { what: 'status Paused' });
    await d.run(`window.__mediaWords.length = 0; return true;`);
    playerctl('-p', 'zvk', 'next');
    playerctl('-p', 'zvk', 'play-pause');
    playerctl('-p', 'zvk', 'stop');
    playerctl('-p', 'zvk', 'previous');
    const words = await d.waitFor(
      async () => {
        const w = await d.execute('return window.__mediaWords');
        return w.length >= 3 && w;
      },
      { what: 'three media words' },
    );
    assert.deepEqual(words, ['next', 'toggle', 'prev']);
  });
});

describe('discord presence', () => {
  let d;
  before(async () => {
    d = await Driver.start();
  });
  after(async () => {
    await d?.quit();
  });

  it('reports its status word and its changes', async () => {
    const result = await d.run(`
      const words = [];
      await window.__ZVK__.listen('zvk:discord-status', (w) => words.push(w));
      const first = await window.__ZVK__.invoke('discord_status', {});
      await window.__ZVK__.invoke('discord_set', { enabled: true, presence: { title: 'Песня', artist: 'Исполнитель' } });
      for (let i = 0; i < 50 && words.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
      const second = await window.__ZVK__.invoke('discord_status', {});
      return { first, second, words };`);
    assert.equal(result.first, 'disabled');
    // Without an application id in the build it stays unconfigured; with one,
    // and no Discord client here, it keeps trying to connect.
    assert.ok(['unconfigured', 'connecting'].includes(result.second), result.second);
    assert.deepEqual(result.words, [result.second]);
  });
});
