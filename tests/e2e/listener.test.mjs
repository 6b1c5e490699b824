// A listener's session in the real program, driven through its own page:
// sign in, play a playlist, close the window and quit from the tray; then the
// downloaded tracks' view playing a stored track.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, repo } from './lib/driver.mjs';
import {
  alive,
  assetChunk,
  collect,
  element,
  invoke,
  pageReady,
  programPidOf,
  signIn,
  visibility,
  waitForPlayback,
} from './lib/page.mjs';
import { mediaPlayer, playerctl } from './lib/mpris.mjs';
import * as service from './lib/service.mjs';
import { Watcher, trayMenu } from './lib/tray.mjs';

// In the clone's untracked build folder: a folder in /tmp may belong to another user.
const shots = process.env.ZVK_SCREENSHOT_DIR || path.join(repo, 'build', 'screenshots');

// The whole X screen as a PNG; only where the tests run on their own display.
function screenshot(name) {
  fs.mkdirSync(shots, { recursive: true });
  const file = path.join(shots, name);
  const run = spawnSync('import', ['-window', 'root', file], { encoding: 'utf8', timeout: 20000 });
  assert.equal(run.status, 0, run.stderr);
  return file;
}

// What the player bar shows: the track's title and the seek line's position in seconds.
const playerBar = (d) =>
  d.execute(`const bar = document.querySelector('footer.player-bar');
    const seek = bar && bar.querySelector('input[aria-label="Позиция воспроизведения"]');
    return bar && { title: bar.querySelector('.player-title').textContent, position: Number(seek.value), time: bar.querySelector('.seek-line .time').textContent };`);

// Hidden in the tray the window draws no player bar: the desktop's media
// controls show `title` playing, and the player's position moves on by a second.
async function advancesInTray(d, title) {
  const position = () =>
    d.run('return (await import(args[0])).appStore.getState().position;', [assetChunk('store')]);
  await waitForPlayback(
    d,
    () => {
      const player = mediaPlayer();
      return player && playerctl('-p', player, 'metadata', 'title') === title && playerctl('-p', player, 'status') === 'Playing';
    },
    `${title} playing in the media controls`,
  );
  const first = await position();
  await waitForPlayback(d, async () => (await position()) >= first + 1, `${title} moving on while hidden`);
}

// Waits until the bar shows `title` and its position moves on by a second.
async function advances(d, title) {
  const first = await waitForPlayback(
    d,
    async () => {
      const bar = await playerBar(d);
      return bar?.title === title && bar.position > 0 ? bar : null;
    },
    `${title} playing in the player bar`,
  );
  const later = await waitForPlayback(
    d,
    async () => {
      const bar = await playerBar(d);
      return bar.title === title && bar.position >= first.position + 1 ? bar : null;
    },
    `the position of ${title} moving on from ${first.time}`,
  );
  assert.notEqual(later.time, '0:00');
  return later;
}

describe('the listener in the real program', { skip: !service.available && 'needs the stand-in service' }, () => {
  const watcher = new Watcher();
  before(() => watcher.start());
  after(() => watcher.stop());

  it('signs in, plays a playlist, closes the window and quits from the tray', async () => {
    const seen = watcher.registrations();
    const d = await Driver.start();
    try {
      const item = await watcher.item(seen);
      await pageReady(d);
      const pid = programPidOf(d);
      assert.ok(pid, 'the program is running');
      await signIn(d);

      // One of the listener's playlists from the sidebar; its OGG track plays.
      await d.click(await element(d, "//nav[contains(@class,'sidebar')]//button[@title='Вечерний плейлист']", 'the playlist in the sidebar', 'xpath'));
      await d.click(await element(d, "//button[@aria-label='Воспроизвести Salt Air']", 'the playlist rows', 'xpath'));
      await advances(d, 'Salt Air');
      const bar = await d.execute('const r = document.querySelector("footer.player-bar").getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: innerHeight };');
      assert.ok(bar.bottom >= bar.height - 1 && bar.top > bar.height / 2, JSON.stringify(bar));
      screenshot('player-bar.png');

      await d.click(await d.find("footer.player-bar button[aria-label='Очередь воспроизведения']"));
      const queued = await d.waitFor(
        () => d.execute('const p = document.querySelector("aside.right-panel"); return p && p.getBoundingClientRect().left > innerWidth / 2 ? p.textContent : null;'),
        { what: 'the queue panel on the right' },
      );
      assert.match(queued, /Salt Air/);
      screenshot('queue-panel.png');

      // Closing only hides the window; the program keeps playing in the tray.
      await invoke(d, 'plugin:window|close');
      await d.waitFor(async () => (await visibility(d)) === 'hidden', { what: 'the hidden window' });
      assert.ok(alive(pid));
      await advancesInTray(d, 'Salt Air');

      (await trayMenu(item)).click('Выйти из ZVK');
      await d.waitFor(() => !alive(pid), { what: 'the program to end', timeout: 20000 });
    } finally {
      await d.quit();
    }
  });

  it('lists a downloaded track in its view and plays it from there', async () => {
    const d = await Driver.start();
    try {
      await pageReady(d);
      await signIn(d);
      const token = await d.waitFor(() => invoke(d, 'session_token_get'), { what: 'the stored session' });
      // An HLS track with MP3 segments: stored as one MPEG audio file.
      const { catalog } = await import(path.join(repo, 'service/dist/src/catalog.js'));
      const fixture = catalog().tracks.find((t) => t.provider === 'yandex' && t.form === 'hls-mp3');
      const track = await service.api(`/tracks/${fixture.uuid}`, { token });
      const events = await collect(d, 'zvk:downloads');
      assert.equal(await invoke(d, 'downloads_add', { track }), 'queued');
      const last = await d.waitFor(
        async () => (await events()).findLast((e) => e.jobs.some((j) => j.track.id === track.id && j.status !== 'queued' && j.status !== 'downloading')),
        { what: 'the end of the download', timeout: 60000 },
      );
      assert.equal(last.jobs.find((j) => j.track.id === track.id).status, 'saved');

      await d.click(await d.find("nav.sidebar button[aria-label='Скачанное']"));
      const row = `//div[contains(@class,'downloads-view')]//div[@role='row'][.//span[contains(@class,'track-title')][normalize-space()=${JSON.stringify(track.title)}]]`;
      await element(d, row, 'the stored track listed', 'xpath');
      await d.click(await d.find(`${row}//button[@aria-label=${JSON.stringify(`Воспроизвести ${track.title}`)}]`, 'xpath'));
      await advances(d, track.title);
    } finally {
      await d.quit();
    }
  });
});
