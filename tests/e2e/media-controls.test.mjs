// The system media controls of the real program, read and driven by playerctl
// over the session bus.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { assetChunk, collect, fixtureCatalog, invoke, pageReady, signIn, startPlayer } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function playerctl(...args) {
  const run = spawnSync('playerctl', args, { encoding: 'utf8', timeout: 10000 });
  return { status: run.status, out: run.stdout.trim(), err: run.stderr.trim() };
}
const players = () => playerctl('-l').out.split('\n').filter(Boolean);

describe('media controls', () => {
  let d;
  let media;
  let player;
  before(async () => {
    d = await Driver.start();
    await pageReady(d);
    media = await collect(d, 'zvk:media');
    player = await d.waitFor(() => players().find((p) => p === 'zvk' || p.startsWith('zvk.')), { what: 'the MPRIS player' });
  });
  after(async () => {
    await d?.quit();
  });

  const shows = (what, format, want) =>
    d.waitFor(() => playerctl('-p', player, 'metadata', '--format', format).out === want, { what });
  const status = (want) => d.waitFor(() => playerctl('-p', player, 'status').out === want, { what: `status ${want}` });

  it('shows what the page plays and follows its state', async () => {
    const art = 'https://127.0.0.1/art/cover.jpg';
    await invoke(d, 'media_update', { title: 'Harbor Lights', artist: 'Lumen Drift', artwork: art, playing: true });
    await shows('the first track', '{{title}}|{{artist}}|{{mpris:artUrl}}', `Harbor Lights|Lumen Drift|${art}`);
    await status('Playing');
    assert.equal(playerctl('-p', player, 'metadata', 'xesam:title').out, 'Harbor Lights');

    // Artwork that is not https is not shown, nor is the last track's; nor a file the page names.
    await invoke(d, 'media_update', { title: 'Соль — «ветер»', artist: 'Ночной паром', artwork: 'http://127.0.0.1/a.jpg', playing: false });
    await shows('the second track', '{{title}}|{{artist}}|{{mpris:artUrl}}', 'Соль — «ветер»|Ночной паром|');
    await invoke(d, 'media_update', { title: 'Третий', artist: 'Ночной паром', artwork: 'file:///etc/passwd', playing: false });
    await shows('the third track', '{{title}}|{{mpris:artUrl}}', 'Третий|');
    await status('Paused');

    await invoke(d, 'media_playing', { playing: true });
    await status('Playing');
    await invoke(d, 'media_playing', { playing: false });
    await status('Paused');
    await invoke(d, 'media_clear');
    await status('Stopped');
  });

  it('turns the controls into the page\'s media words', async () => {
    await invoke(d, 'media_update', { title: 'Harbor Lights', artist: 'Lumen Drift', artwork: null, playing: true });
    await status('Playing');
    const table = [
      ['next', 'next'],
      ['play-pause', 'toggle'],
      ['previous', 'prev'],
      ['play', 'play'],
      ['pause', 'pause'],
      ['stop', null],
    ];
    for (const [command, word] of table) {
      const before = (await media()).length;
      const run = playerctl('-p', player, command);
      assert.equal(run.status, 0, `${command}: ${run.err}`);
      if (word === null) {
        // A word that would follow is the proof that nothing was sent.
        playerctl('-p', player, 'next');
        await d.waitFor(async () => (await media()).length > before, { what: `the word after ${command}` });
        assert.deepEqual((await media()).slice(before), ['next'], command);
      } else {
        await d.waitFor(async () => (await media()).length > before, { what: `the word for ${command}` });
        assert.deepEqual((await media()).slice(before), [word], command);
      }
    }
  });

  it('is the only player on the bus while the page plays audio', { skip: !service.available && 'needs the stand-in service' }, async () => {
    const [track] = await service.api('/tracks/search?q=Harbor');
    const playing = await d.run(
      `const a = new Audio();
       a.loop = true;
       a.src = args[0];
       document.body.append(a);
       window.__audio = a;
       await a.play();
       const start = a.currentTime;
       await new Promise((r) => setTimeout(r, 1500));
       return a.currentTime > start && !a.paused;`,
      [track.streamUrl],
    );
    assert.equal(playing, true);
    try {
      // The web engine would publish a player of its own by now.
      await sleep(1000);
      assert.deepEqual(players(), [player]);
    } finally {
      await d.execute('window.__audio.pause(); window.__audio.remove();');
    }
  });
});

describe('media controls following the page\'s player', { skip: !service.available && 'needs the stand-in service' }, () => {
  let d;
  let player;
  before(async () => {
    d = await Driver.start();
    await pageReady(d);
    await signIn(d);
    await startPlayer(d);
    player = await d.waitFor(() => players().find((p) => p === 'zvk' || p.startsWith('zvk.')), { what: 'the MPRIS player' });
  });
  after(async () => {
    await d?.quit();
  });

  const read = (...args) => playerctl('-p', player, ...args).out;
  const position = () => Number(read('position'));
  // The bar's own account of what plays.
  const bar = () =>
    d.run(
      `const s = (await import(args[0])).appStore.getState();
       const entry = s.queue.find((e) => e.key === s.activeKey);
       return { title: entry?.track.title ?? null, playing: s.playing, position: s.position, error: s.error };`,
      [assetChunk('store')],
    );

  it('tell the playing position, which moves on, and a seek', async () => {
    const [track] = await service.api('/tracks/search?q=Harbor');
    await d.run('window.__engine.playTracks(args[0]); return true;', [[track]]);
    await d.waitFor(() => read('metadata', 'title') === track.title && read('status') === 'Playing', {
      what: `${track.title} playing in the media controls`,
      timeout: 30000,
    });
    await d.waitFor(async () => (await bar()).position > 1, { what: 'the track past its first second', timeout: 30000 });
    const first = position();
    assert.ok(first > 0.5, `position ${first}`);
    const later = await d.waitFor(() => (position() >= first + 1 ? position() : null), { what: 'the position moving on' });
    const page = (await bar()).position;
    assert.ok(Math.abs(later - page) < 3, `the controls say ${later} s, the page ${page} s`);

    await d.run('window.__engine.seek(20); return true;');
    await d.waitFor(() => position() >= 20, { what: 'the position after a seek' });
  });

  it('show a stored track\'s own cover after a streamed one, as a file of the music folder', async () => {
    const [streamed] = await service.api('/tracks/search?q=Harbor');
    const { token } = await service.signInDemo();
    let other;
    for (const fixture of (await fixtureCatalog()).tracks.filter((t) => t.provider === 'soundcloud' && t.form === 'mp3')) {
      other = await service.api(`/tracks/${fixture.uuid}`, { token });
      if (other.artworkUrl && other.artworkUrl !== streamed.artworkUrl) break;
    }
    assert.ok(streamed.artworkUrl?.startsWith('https://') && other.artworkUrl !== streamed.artworkUrl, 'two tracks with covers of their own');
    assert.equal(await invoke(d, 'downloads_add', { track: other }), 'queued');
    const stored = await d.waitFor(async () => (await invoke(d, 'downloads_list')).find((t) => t.id === other.id), {
      what: 'the stored track',
      timeout: 60000,
    });
    await d.run('window.__engine.playTracks(args[0]); return true;', [[streamed]]);
    await d.waitFor(() => read('metadata', 'title') === streamed.title, { what: `${streamed.title} in the media controls`, timeout: 30000 });
    assert.equal(read('metadata', 'mpris:artUrl'), streamed.artworkUrl);

    await d.run('window.__engine.playTracks(args[0], 0, "downloads"); return true;', [[stored]]);
    await d.waitFor(() => read('metadata', 'title') === stored.title, { what: `${stored.title} in the media controls`, timeout: 30000 });
    const art = await d.waitFor(() => read('metadata', 'mpris:artUrl') || null, { what: 'the stored cover' });
    assert.match(art, /^file:\/\//);
    const file = decodeURIComponent(new URL(art).pathname);
    const music = fs.realpathSync(path.join(process.env.XDG_DATA_HOME, 'ru.t7wen.zvk.desktop', 'music'));
    assert.equal(path.dirname(file), music, art);
    assert.ok(fs.statSync(file).size > 0, art);
    await invoke(d, 'downloads_remove', { id: stored.localId }).catch(() => undefined);
  });

  it('name a track that cannot play once "next" reaches it, paused', async () => {
    const [track] = await service.api('/tracks/search?q=Harbor');
    // Nothing listens on port 1: the track fails to start.
    const broken = { id: 'media-controls-broken', title: 'Трек без звука', artist: 'Никто', streamUrl: 'https://127.0.0.1:1/song.mp3' };
    await d.run('window.__engine.playTracks(args[0]); return true;', [[track, broken]]);
    await d.waitFor(() => read('metadata', 'title') === track.title && read('status') === 'Playing', {
      what: `${track.title} playing in the media controls`,
      timeout: 30000,
    });
    assert.equal(playerctl('-p', player, 'next').status, 0);
    await d.waitFor(async () => (await bar()).error !== null, { what: 'the page telling the track failed', timeout: 60000 });
    assert.equal((await bar()).title, broken.title);
    await d.waitFor(() => read('metadata', 'title') === broken.title && read('status') === 'Paused', {
      what: 'the media controls on the broken track, paused',
    });
    assert.equal(read('metadata', 'artist'), broken.artist);
  });
});
