// Seeks through the player bar's slider in the real program, in a stored track and in a
// streamed one. After a seek WebKit often plays on without saying "playing" again; the
// track must go on sounding well past the stall limit after every seek, with no error.
import assert from 'node:assert/strict';
import path from 'node:path';
import { before, describe, it } from 'node:test';

import { Driver, repo } from './lib/driver.mjs';
import { clickSlider, collect, element, invoke, pageReady, signIn, startPlayer } from './lib/page.mjs';
import * as service from './lib/service.mjs';

// The stall limit the page is given for this run (web storage, honoured under WebDriver
// only), and how far each seek must play on past it. A first seek into a stream still being
// fetched takes up to a second here and once took over four on a busy two-core runner: the
// limit stays well above that, or the test would fail a slow seek as a stall.
const STALL_KEY = 'zvk.test.stallMs';
const STALL_MS = 7000;
const PAST_STALL = 1.3;
// Where each seek lands, in seconds: forth and back, every one leaving room to play on
// before the end of the shortest track (27.4 s).
const TARGETS = [3, 14, 6, 16, 9, 12];
const PLAYLIST = 'Перемотка';
const SLIDER = 'footer.player-bar input[aria-label="Позиция воспроизведения"]';

// What the listener sees and what plays: the bar's title and position, the toast, the store's
// error, and the current element's own clock.
const now = (d) =>
  d.execute(
    `const bar = document.querySelector('footer.player-bar');
     const a = window.__engine.audio;
     return {
       title: bar?.querySelector('.player-title')?.textContent ?? null,
       position: Number(bar?.querySelector(arguments[0])?.value ?? NaN),
       toast: document.querySelector('.toast')?.textContent ?? null,
       at: a ? a.currentTime : NaN,
       paused: a ? a.paused : true,
     };`,
    [SLIDER],
  );

// Plays `title` through every seek of TARGETS, each followed by playback well past the
// stall limit with nothing shown but the track.
async function seeksPlayOn(d, title, duration) {
  const first = await d.waitFor(
    async () => {
      const n = await now(d);
      return n.title === title && n.at > 1 && !n.paused ? n : null;
    },
    { what: `${title} playing`, timeout: 30000 },
  );
  assert.equal(first.toast, null);
  // Shortened once the track plays: loading is not what this test measures.
  await d.execute('localStorage.setItem(arguments[0], String(arguments[1]))', [STALL_KEY, STALL_MS]);
  for (const target of TARGETS) {
    const what = `${title} after the seek to ${target} s`;
    await clickSlider(d, SLIDER, target, duration);
    const landed = await d.waitFor(
      async () => {
        const n = await now(d);
        return Math.abs(n.at - target) < 1.5 ? n.at : null;
      },
      { what: `the seek to ${target} s` },
    );
    const goal = landed + (PAST_STALL * STALL_MS) / 1000;
    await d.waitFor(
      async () => {
        const n = await now(d);
        assert.equal(n.toast, null, `${what}: a notice`);
        assert.equal(n.title, title, `${what}: another track`);
        return n.at >= goal && n.position >= goal - 1 && !n.paused;
      },
      { what: `${what} playing on past ${goal.toFixed(1)} s`, timeout: PAST_STALL * STALL_MS + 15000, interval: 250 },
    );
  }
}

async function startProgram() {
  const d = await Driver.start();
  await pageReady(d);
  await signIn(d);
  await startPlayer(d);
  return d;
}

// The page's storage outlives the program: the next tests get the stall limit as it ships.
async function endProgram(d) {
  await d.execute('localStorage.removeItem(arguments[0])', [STALL_KEY]).catch(() => undefined);
  await d.quit();
}

describe('seeks in the real program', { skip: !service.available && 'needs the stand-in service' }, () => {
  let streamed;
  let stored;
  before(async () => {
    const { catalog } = await import(path.join(repo, 'service/dist/src/catalog.js'));
    const tracks = catalog().tracks;
    streamed = tracks.find((t) => t.key === 'so-11');
    stored = tracks.find((t) => t.key === 'ya-20');
    const { token } = await service.signInDemo();
    const playlist = await service.api('/playlists', { method: 'POST', body: { name: PLAYLIST }, token });
    await service.api(`/playlists/${playlist.id}/tracks/batch`, { method: 'POST', body: { trackIds: [streamed.uuid] }, token });
  });

  it('a streamed track plays on after every seek', async () => {
    const d = await startProgram();
    try {
      await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist in the sidebar', 'xpath'));
      await d.click(await element(d, `//button[@aria-label='Воспроизвести ${streamed.title}']`, 'the playlist row', 'xpath'));
      await seeksPlayOn(d, streamed.title, streamed.durationMs / 1000);
    } finally {
      await endProgram(d);
    }
  });

  it('a stored track plays on after every seek', async () => {
    const d = await startProgram();
    try {
      const token = await d.waitFor(() => invoke(d, 'session_token_get'), { what: 'the stored session' });
      const track = await service.api(`/tracks/${stored.uuid}`, { token });
      const events = await collect(d, 'zvk:downloads');
      assert.equal(await invoke(d, 'downloads_add', { track }), 'queued');
      await d.waitFor(async () => (await events()).some((e) => e.jobs.some((j) => j.track.id === track.id && j.status === 'saved')), {
        what: 'the download',
        timeout: 60000,
      });
      await d.click(await d.find("nav.sidebar button[aria-label='Скачанное']"));
      const row = `//div[contains(@class,'downloads-view')]//div[@role='row'][.//span[contains(@class,'track-title')][normalize-space()=${JSON.stringify(track.title)}]]`;
      await d.click(await element(d, `${row}//button[@aria-label=${JSON.stringify(`Воспроизвести ${track.title}`)}]`, 'the stored track', 'xpath'));
      await seeksPlayOn(d, track.title, stored.durationMs / 1000);
    } finally {
      await endProgram(d);
    }
  });
});
