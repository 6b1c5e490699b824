// The system media controls of the real program, read and driven by playerctl
// over the session bus.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { collect, invoke, pageReady } from './lib/page.mjs';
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

    // Artwork that is not https is not shown; the earlier one stays.
    await invoke(d, 'media_update', { title: 'Соль — «ветер»', artist: 'Ночной паром', artwork: 'http://127.0.0.1/a.jpg', playing: false });
    await shows('the second track', '{{title}}|{{artist}}|{{mpris:artUrl}}', `Соль — «ветер»|Ночной паром|${art}`);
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
