// The page's web process killed under the player, as a crash would end it: the program loads
// the page again at the same view, with the queue, the track and its place, playing on as it
// played, says that the player was restarted, and the session, the media controls, the
// downloads and a window hidden in the tray carry on. A page that stops answering for good is
// ended and brought back the same way. A web process that keeps ending is not
// brought back in a loop: the window tells so and offers to try again.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { AttachedDriver } from './lib/attached.mjs';
import { program } from './lib/driver.mjs';
import { mediaPlayer, playerctl } from './lib/mpris.mjs';
import { alive, assetChunk, byText, element, fixtureCatalog, invoke, pageReady, signIn, startPlayer, visibility, waitForPlayback } from './lib/page.mjs';
import { processName, processTree } from './lib/procs.mjs';
import * as service from './lib/service.mjs';

const PLAYLIST = 'После сбоя';
const STUCK_PLAYLIST = 'Без ответа';
const NOTICE = 'Плеер перезапущен после сбоя';
const STOPPED = 'Плеер остановлен';
// The place the first kill finds the track at, in seconds.
const PLACE = 10;

// What the listener sees and what plays: the bar, the toast, the queue, the current element.
const seen = (d) =>
  d.run(
    `const s = (await import(args[0])).appStore.getState();
     const bar = document.querySelector('footer.player-bar');
     const a = window.__engine?.audio ?? null;
     return {
       title: bar?.querySelector('.player-title')?.textContent ?? null,
       slider: Number(bar?.querySelector('input[aria-label="Позиция воспроизведения"]')?.value ?? NaN),
       toast: document.querySelector('.toast-text')?.textContent ?? null,
       queue: s.queue.map((e) => e.track.title),
       offline: s.offline.map((t) => t.title),
       hiddenInTray: s.hiddenInTray,
       at: a ? a.currentTime : NaN,
       paused: a ? a.paused : true,
       path: location.pathname,
       signedIn: !!document.querySelector('nav.sidebar'),
     };`,
    [assetChunk('store')],
  );

// The program's web processes, killed as a crash ends them; resolves once a new session
// reaches the page that took their place.
async function killWebProcess(d) {
  const web = processTree(d.pid).filter((pid) => processName(pid).startsWith('WebKitWebProc'));
  assert.ok(web.length > 0, 'a web process to kill');
  for (const pid of web) process.kill(pid, 'SIGKILL');
  await d.waitFor(() => !web.some(alive), { what: 'the web process to end' });
  await sessionBack(d);
}

async function sessionBack(d, timeout = 5000) {
  // WebDriver ends the session with the page's process; a new one reaches the program.
  await d.waitFor(() => d.request('GET', d.s('/url')).then(() => false, (e) => e.webdriver?.error === 'invalid session id'), {
    what: 'the session to end with the page',
    timeout,
  });
  await d.attach();
  await d.waitFor(() => d.execute('return document.readyState === "complete"').catch(() => false), {
    what: 'the page after the loss',
    timeout: 30000,
  });
}

// The page the program brought back, with the test's handle on its player.
async function pageBack(d) {
  await pageReady(d);
  await element(d, 'nav.sidebar', 'the signed-in page', 'css selector', 30000);
  await startPlayer(d, { repeat: 'all' });
}

// What the listener sees once the page says that the player was restarted.
const noticeShown = (d) =>
  d.waitFor(
    async () => {
      const s = await seen(d);
      return s.toast === NOTICE ? s : null;
    },
    { what: 'the notice', detail: () => seen(d) },
  );

// The demo account's playlist `name` of three fixture tracks, and a program signed in to it.
async function playerWithPlaylist(name) {
  const all = (await fixtureCatalog()).tracks;
  const tracks = ['so-01', 'so-08', 'so-11'].map((key) => all.find((t) => t.key === key));
  const { token } = await service.signInDemo();
  const playlist = await service.api('/playlists', { method: 'POST', body: { name }, token });
  await service.api(`/playlists/${playlist.id}/tracks/batch`, {
    method: 'POST',
    body: { trackIds: tracks.map((t) => t.uuid) },
    token,
  });
  const d = await AttachedDriver.start();
  await pageReady(d);
  await signIn(d);
  await startPlayer(d, { repeat: 'all' });
  return { d, tracks };
}

// Plays `track` from the playlist `name` in the sidebar.
async function playFromPlaylist(d, name, track) {
  await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${name}']`, 'the playlist', 'xpath'));
  await d.click(await element(d, `//button[@aria-label='Воспроизвести ${track.title}']`, 'the playlist row', 'xpath'));
  await waitForPlayback(d, async () => (await seen(d)).at > 1, `${track.title} playing`);
}

describe('the page brought back after its web process ended', { skip: !service.available && 'needs the stand-in service' }, () => {
  let d;
  let tracks;
  let playlistPath;

  before(async () => {
    ({ d, tracks } = await playerWithPlaylist(PLAYLIST));
  });
  after(async () => {
    await d?.quit();
  });

  it('comes back at the same view with the queue, the track and its place, playing on', async () => {
    const played = tracks[1];
    await playFromPlaylist(d, PLAYLIST, played);
    await d.execute(`window.__engine.seek(${PLACE}); return true;`);
    const before = await waitForPlayback(
      d,
      async () => {
        const s = await seen(d);
        return s.at >= PLACE + 1 && !s.paused ? s : null;
      },
      `${played.title} at ${PLACE} s`,
    );
    playlistPath = before.path;
    assert.match(playlistPath, /^\/playlist\//);
    assert.equal(before.title, played.title);
    // A download under way as the page goes: the program finishes it and the new page hears.
    const token = await invoke(d, 'session_token_get');
    const stored = await service.api(`/tracks/${tracks[0].uuid}`, { token });
    await invoke(d, 'downloads_add', { track: stored });

    await killWebProcess(d);
    await pageBack(d);
    const back = await noticeShown(d);
    assert.equal(back.path, playlistPath);
    assert.ok(back.signedIn);
    assert.deepEqual(back.queue, before.queue);
    assert.equal(back.title, played.title);
    // Playing again from where it stood: the place handed over at most two seconds before.
    const resumed = await waitForPlayback(
      d,
      async () => {
        const s = await seen(d);
        return s.at > 0 && !s.paused ? s : null;
      },
      'playback after the restart',
    );
    assert.equal(resumed.title, played.title);
    assert.ok(resumed.at >= before.at - 3 && resumed.at < before.at + 8, `${before.at} s → ${resumed.at} s`);
    // The media controls follow the new page.
    await d.waitFor(() => playerctl('-p', mediaPlayer(), 'status') === 'Playing', { what: 'the media controls playing' });
    assert.equal(playerctl('-p', mediaPlayer(), 'metadata', 'xesam:title'), played.title);
    await d.waitFor(async () => (await seen(d)).offline.includes(tracks[0].title), {
      what: 'the download in the new page',
      timeout: 30000,
    });
  });

  it('comes back hidden in the tray, playing, and shows again', async () => {
    // The close button pressed from the page: WebDriver's own click waits for a window that
    // no longer shows.
    await d.execute(`document.querySelector('button[aria-label="Закрыть окно"]').click(); return true;`);
    await d.waitFor(async () => (await visibility(d)) === 'hidden', { what: 'the hide' });
    await killWebProcess(d);
    await pageReady(d);
    await startPlayer(d, { repeat: 'all' });
    assert.equal(await visibility(d), 'hidden');
    // Hidden, the new page draws nothing and plays on.
    await d.waitFor(async () => (await seen(d)).hiddenInTray, { what: 'the page told it is hidden' });
    const first = await waitForPlayback(d, async () => {
      const s = await seen(d);
      return s.at > 0 && !s.paused ? s : null;
    }, 'playback while hidden');
    await waitForPlayback(d, async () => (await seen(d)).at > first.at + 1 || (await seen(d)).title !== first.title, 'playing on');
    assert.equal(await d.execute('return document.querySelectorAll(".track-row").length'), 0);
    // A second launch shows the window with the view it had.
    assert.equal(spawnSync(program, [], { timeout: 20000 }).status, 0);
    await d.waitFor(async () => (await visibility(d)) === 'visible', { what: 'the window shown again' });
    await element(d, '.content .track-row', 'the playlist rows again');
    assert.equal((await seen(d)).path, playlistPath);
  });

  it('stops bringing back a web process that keeps ending, and tries again when asked', async () => {
    await d.execute('window.__engine.pause(); return true;');
    await d.execute(`window.__engine.seek(${PLACE}); return true;`);
    const paused = await d.waitFor(
      async () => {
        const s = await seen(d);
        return s.paused && Math.abs(s.slider - PLACE) < 0.5 ? s : null;
      },
      { what: `paused at ${PLACE} s` },
    );
    // Two reloads so far: each further quick loss is brought back until the bound, then not.
    let reloads = 0;
    for (;;) {
      await killWebProcess(d);
      if (await d.execute(`return !!document.querySelector('.retry')`)) break;
      reloads += 1;
      assert.ok(reloads <= 3, 'a reload past the bound');
      await pageReady(d);
    }
    await element(d, byText('h1', STOPPED), 'the message', 'xpath');
    // It stays: no page is loaded behind it.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await d.execute('return !!document.querySelector(".retry") && !window.desktop'), true);
    // The window keeps its own controls: closing hides it to the tray, a second launch shows it.
    await d.execute(`document.querySelector('button[aria-label="Закрыть окно"]').click(); return true;`);
    await d.waitFor(async () => (await visibility(d)) === 'hidden', { what: 'the message hidden in the tray' });
    assert.equal(spawnSync(program, [], { timeout: 20000 }).status, 0);
    await d.waitFor(async () => (await visibility(d)) === 'visible', { what: 'the message shown again' });

    await d.click(await element(d, byText('a', 'Попробовать снова'), 'the retry', 'xpath'));
    await pageBack(d);
    const back = await d.waitFor(
      async () => {
        const s = await seen(d);
        return s.title === paused.title && s.toast === NOTICE ? s : null;
      },
      { what: 'the page after the retry', timeout: 30000, detail: () => seen(d) },
    );
    assert.equal(back.path, playlistPath);
    assert.deepEqual(back.queue, paused.queue);
    // Paused where it stood.
    assert.ok(Math.abs(back.slider - PLACE) < 2.5, `the bar at ${back.slider} s`);
    assert.equal(back.paused, true);
  });
});

// A program of its own: each page brought back here counts towards the bound on restarts.
describe('a page that stops answering for good', { skip: !service.available && 'needs the stand-in service' }, () => {
  let d;
  let tracks;

  before(async () => {
    ({ d, tracks } = await playerWithPlaylist(STUCK_PLAYLIST));
    await playFromPlaylist(d, STUCK_PLAYLIST, tracks[1]);
  });
  after(async () => {
    await d?.quit();
  });

  // What the listener does in a window that no longer answers: a key press, a click.
  const nudges = [
    ['a key press', () => ['key', 'space']],
    [
      'a click',
      async () => {
        const rect = await d.windowRect();
        return ['mousemove', String(Math.round(rect.x + rect.width / 2)), String(Math.round(rect.y + rect.height / 2)), 'click', '1'];
      },
    ],
  ];
  for (const [nudge, xdotoolArgs] of nudges) it(`comes back from a page that stopped answering, after ${nudge}, at the same view and playing on`, async () => {
    const before = await waitForPlayback(d, async () => {
      const s = await seen(d);
      return s.at > 1 && !s.paused ? s : null;
    }, 'playing before the page stops answering');
    const args = await xdotoolArgs();
    // The page's thread held for good, as a hung media teardown holds it (a moment later, so
    // that the script's own answer gets out).
    await d.execute('setTimeout(() => { for (;;); }, 500); return true;');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(spawnSync('xdotool', args).status, 0, nudge);
    await sessionBack(d, 60000);
    await pageBack(d);
    const back = await noticeShown(d);
    assert.equal(back.path, before.path);
    assert.deepEqual(back.queue, before.queue);
    assert.equal(back.title, before.title);
    await waitForPlayback(d, async () => {
      const s = await seen(d);
      return s.at > 0 && !s.paused && s.title === before.title ? s : null;
    }, 'playback after the page came back');
  });
});
