// Closed to the tray while playing: the page lets go of what it draws (the
// playlist's rows and their artwork leave the document and the engine's
// memory) while the sound and the media controls go on; every way of showing
// the window again brings back the same page at the same place, with its
// artwork drawn.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { Driver, program } from './lib/driver.mjs';
import { assetChunk, element, pageReady, signIn, visibility } from './lib/page.mjs';
import { peak, Pulse, RATE, soundMissing } from './lib/pulse.mjs';
import { mediaPlayer, playerctl } from './lib/mpris.mjs';
import * as service from './lib/service.mjs';
import { gdbus, trayMenu, Watcher } from './lib/tray.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PLAYLIST = 'Deezer Marathon'; // 140 rows with artwork, far taller than the window
const PLACE = 1500;

function run(command, args) {
  const done = spawnSync(command, args, { encoding: 'utf8', timeout: 20000 });
  assert.equal(done.status, 0, done.stderr);
}


// What the page holds that only the eye needs: track rows and pictures.
const drawn = (d) =>
  d.execute(`return { rows: document.querySelectorAll('.track-row').length, images: document.querySelectorAll('.desktop-shell img').length };`);

// The player as the page's store tells it: [active track, position, playing].
const playState = (d) =>
  d.run('const s = (await import(args[0])).appStore.getState(); return [s.activeKey, s.position, s.playing];', [assetChunk('store')]);

// An artwork picture in the content area's shown part, loaded; its element id.
async function shownArtwork(d, what) {
  const marked = await d.waitFor(
    () =>
      d.execute(`
        const area = document.querySelector('.main-area > .content');
        if (!area) return false;
        const view = area.getBoundingClientRect();
        const img = [...area.querySelectorAll('.track-row img')].find((i) => {
          const r = i.getBoundingClientRect();
          return r.top >= view.top && r.bottom <= view.bottom && i.complete && i.naturalWidth > 0;
        });
        if (!img) return false;
        document.querySelectorAll('[data-seen-artwork]').forEach((e) => e.removeAttribute('data-seen-artwork'));
        img.setAttribute('data-seen-artwork', '');
        return true;`),
    { what, timeout: 20000 },
  );
  assert.ok(marked);
  return d.find('[data-seen-artwork]');
}

describe('hidden in the tray while playing', { skip: (!service.available && 'needs the stand-in service') || soundMissing }, () => {
  const watcher = new Watcher();
  let d;
  let pulse;
  let tray;
  let pagePath;

  // The listener's way of closing: the title bar's close button (pressed from the
  // page, as WebDriver's own click waits for a window that no longer shows).
  async function closeToTray() {
    await element(d, 'button[aria-label="Закрыть окно"]', 'the close button');
    await d.execute(`document.querySelector('button[aria-label="Закрыть окно"]').click(); return true;`);
    await d.waitFor(async () => (await visibility(d)) === 'hidden', { what: 'the hide' });
    await d.waitFor(async () => (await drawn(d)).rows === 0, { what: 'the rows to leave the page' });
  }

  before(async () => {
    pulse = await Pulse.connect();
    await watcher.start();
    const seen = watcher.registrations();
    d = await Driver.start();
    const item = await watcher.item(seen);
    tray = { item, menu: await trayMenu(item) };
    await pageReady(d);
    await signIn(d);
    await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist', 'xpath'));
    await element(d, '.content .track-row img', 'the rows with artwork');
    await d.run('(await import(args[0])).updateSettings({ repeat: "all", crossfade: false, volume: 1 }); return true;', [
      assetChunk('store'),
    ]);
    await d.click(await element(d, '.content .track-row button[aria-label^="Воспроизвести"]', 'the first row'));
    await d.waitFor(async () => (await playState(d))[1] > 0.5, { what: 'playback', timeout: 30000 });
    await d.execute(`document.querySelector('.main-area > .content').scrollTop = ${PLACE};`);
    // The content scrolls smoothly: the listener closes once it has arrived.
    await d.waitFor(async () => Math.abs((await d.execute(`return document.querySelector('.main-area > .content').scrollTop`)) - PLACE) <= 1, {
      what: `the scroll to ${PLACE}`,
    });
    pagePath = await d.execute('return location.pathname');
    assert.match(pagePath, /^\/playlist\//);
  });
  after(async () => {
    await d?.quit();
    watcher.stop();
  });

  it('closing lets the rows and artwork go while the sound and the media controls go on', async () => {
    const shown = await drawn(d);
    assert.ok(shown.rows > 20 && shown.images > 10, JSON.stringify(shown));
    const [key, position] = await playState(d);
    await d.execute(`window.__row = new WeakRef(document.querySelector('.track-row')); return true;`);
    const recording = pulse.record();
    await closeToTray();
    const gone = await drawn(d);
    assert.deepEqual(gone, { rows: 0, images: 0 });
    await sleep(6000);
    const heard = await recording.stop();
    // Let go for real: the engine has collected a row of the list.
    await d.waitFor(() => d.execute('return window.__row.deref() === undefined'), { what: 'the row to be collected', timeout: 30000 });

    // Sound in every half second heard while hidden: no gap.
    const half = RATE / 2;
    const loudest = peak(heard);
    const slices = [];
    for (let i = 0; i + half <= heard.samples.length; i += half) slices.push(peak({ samples: heard.samples.subarray(i, i + half) }));
    assert.ok(loudest > 3000, `the sink heard the playlist (peak ${loudest})`);
    assert.ok(slices.length >= 10 && slices.every((p) => p > loudest * 0.01), `quiet half seconds: ${slices.join(' ')}`);
    // The same track went on (or the next one began); nothing started over.
    const [keyAfter, positionAfter, playing] = await playState(d);
    assert.ok(playing);
    assert.ok(keyAfter !== key || positionAfter > position + 4, `${key}@${position} → ${keyAfter}@${positionAfter}`);
    assert.equal(playerctl('-p', mediaPlayer(), 'status'), 'Playing');
  });

  for (const [way, show] of [
    ['the tray secondary activation', () => gdbus(tray.item.name, tray.item.path, 'org.kde.StatusNotifierItem.SecondaryActivate', '0', '0')],
    ['the tray item "Открыть ZVK"', () => tray.menu.click('Открыть ZVK')],
    ['a second launch', () => run(program, [])],
  ]) {
    it(`${way} brings back the same page at the same place, artwork drawn`, async () => {
      if ((await visibility(d)) === 'visible') await closeToTray();
      assert.equal((await drawn(d)).rows, 0);
      show();
      await d.waitFor(async () => (await visibility(d)) === 'visible', { what: `the window after ${way}` });
      await element(d, '.content .track-row', 'the rows again');
      assert.equal(await d.execute('return location.pathname'), pagePath);
      await d.waitFor(
        async () => Math.abs((await d.execute(`return document.querySelector('.main-area > .content').scrollTop`)) - PLACE) <= 1,
        { what: `the place ${PLACE}` },
      );
      const art = await shownArtwork(d, `artwork shown after ${way}`);
      assert.equal(await d.request('GET', d.s(`/element/${art}/displayed`)), true);
      // Still playing (a track change may be under way).
      await d.waitFor(async () => (await playState(d))[2], { what: 'playback going on' });
    });
  }

  it('a zvk link brings the window back on the linked page, artwork drawn', async () => {
    if ((await visibility(d)) === 'visible') await closeToTray();
    run('xdg-open', ['zvk://library']);
    await d.waitFor(async () => (await visibility(d)) === 'visible', { what: 'the window after the link' });
    await d.waitFor(async () => (await d.execute('return location.pathname')) === '/library', { what: 'the library', timeout: 20000 });
    const art = await shownArtwork(d, 'artwork shown after the link');
    assert.equal(await d.request('GET', d.s(`/element/${art}/displayed`)), true);
    await d.waitFor(async () => (await playState(d))[2], { what: 'playback going on' });
  });
});
