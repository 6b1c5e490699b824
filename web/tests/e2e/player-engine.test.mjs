// The playback engine and the play queue against the stand-in service, in Chromium.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';
import { addFault, clearFaults, disposeHttp } from './session-helpers.mjs';
import { demoTracks, openPlayer, state, waitFor, waitPlaying } from './player-helpers.mjs';

const NEXT = '. Переходим к следующему треку';
const END = '. Дальше в очереди нет доступных треков';

describe('playback engine', () => {
  let browser;
  let tracks;
  before(async () => {
    browser = await openPlayer();
    tracks = await demoTracks(browser.session.token);
  });
  afterEach(async () => {
    await clearFaults();
    await browser.page.evaluate(() => window.__player.clearQueue());
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  const play = (list, index = 0) => browser.page.evaluate(({ list, index }) => window.__player.playTracks(list, index), { list, index });

  it('reloads once from the position of a media error, then skips with a notice; the last entry stops the queue', async () => {
    const { page } = browser;
    const a = tracks.byTitle('Harbor Lights');
    const b = tracks.byTitle('Blue Hour');
    const c = tracks.byTitle('Moon Cut');
    // The last entry's media is missing at the source.
    await addFault({ path: '/media/audio/de-33.m4a', status: 404 });
    const requests = [];
    page.on('request', (r) => requests.push(new URL(r.url()).pathname));

    await play([a, b, c]);
    await waitPlaying(page, 0, 2);
    const t = await page.evaluate(() => {
      const audio = window.__player.audio;
      const at = audio.currentTime;
      audio.dispatchEvent(new Event('error'));
      return at;
    });
    // The retry asks for a fresh stream link and starts where the error struck.
    await waitFor(page, () => {
      const audio = window.__player.audio;
      return window.__store.appStore.getState().playing && audio.currentTime > 0;
    }, t, 'the retry to play');
    const resumedAt = await page.evaluate(() => window.__player.audio.currentTime);
    assert.ok(resumedAt >= t - 0.05 && resumedAt < t + 2, `resumed at ${resumedAt}, error at ${t}`);
    assert.ok(requests.includes(`/api/tracks/${a.id}`), 'the retry refreshed the stream link');
    let s = await state(page);
    assert.equal(s.activeKey, s.queue[0].key);

    // A second error of the same play skips.
    await page.evaluate(() => window.__player.audio.dispatchEvent(new Event('error')));
    await waitPlaying(page, 1);
    s = await state(page);
    assert.equal(s.notice, `«Harbor Lights»: Не удалось воспроизвести трек${NEXT}`);

    // The last entry fails for real (404): one retry, then nothing is left to play.
    await page.evaluate(() => window.__player.next());
    await waitFor(page, () => window.__store.appStore.getState().error !== null, undefined, 'the queue to stop');
    s = await state(page);
    assert.equal(
      s.error,
      `«Moon Cut»: Не удалось воспроизвести этот трек: источник вернул неподдерживаемый или повреждённый поток${END}`,
    );
    assert.equal(s.playing, false);
    assert.equal(s.buffering, false);
    assert.equal(s.activeKey, s.queue[2].key);
  });

  it('skips to a preloaded neighbour without a new request, and loads a far entry on a deck no neighbour holds', async () => {
    const { page } = browser;
    const list = ['Harbor Lights', 'Blue Hour', 'Crane', 'Foghorn', 'Night Swim'].map((t) => tracks.byTitle(t));
    await play(list);
    await waitPlaying(page, 0);
    await waitFor(page, () => {
      const s = window.__store.appStore.getState();
      return window.__player.engineState().decks.some((d) => d.key === s.queue[1].key && d.loaded && d.media.readyState >= 3);
    }, undefined, 'the next entry to be preloaded');
    const seen = [];
    const onRequest = (r) => seen.push(r.url());
    page.on('request', onRequest);
    await page.evaluate(() => window.__player.next());
    await waitPlaying(page, 1, 0.5);
    page.off('request', onRequest);
    const blue = tracks.byTitle('Blue Hour');
    assert.deepEqual(seen.filter((u) => u.includes('so-11') || u.includes(blue.id)), []);

    // Far away: the deck keeping the next neighbour (entry 2) is left alone.
    const choice = await page.evaluate(() => {
      const s = window.__store.appStore.getState();
      const decks = window.__player.engineState().decks;
      const neighbour = decks.find((d) => d.key === s.queue[2].key);
      void window.__player.playKey(s.queue[4].key);
      const { current } = window.__player.engineState();
      return { neighbourKept: !!neighbour && current !== neighbour, currentKey: current.key, want: s.queue[4].key };
    });
    assert.ok(choice.neighbourKept, 'the new entry did not take the deck of a neighbour');
    assert.equal(choice.currentKey, choice.want);
    await waitPlaying(page, 4);
  });

  it('keeps the given order while shuffled and returns to it', async () => {
    const { page } = browser;
    const list = ['Harbor Lights', 'Blue Hour', 'Crane', 'Foghorn', 'Night Swim', 'Moon Cut'].map((t) => tracks.byTitle(t));
    await play(list, 2);
    await waitPlaying(page, 2);
    await page.evaluate(() => window.__player.shuffle());
    let s = await state(page);
    assert.equal(s.settings.shuffle, true);
    assert.deepEqual(s.ordered.map((e) => e.track.title), list.map((t) => t.title));
    assert.equal(s.queue[0].key, s.activeKey);
    assert.deepEqual(s.queue.map((e) => e.key).sort(), s.ordered.map((e) => e.key).sort());
    await page.evaluate(() => window.__player.shuffle());
    s = await state(page);
    assert.deepEqual(s.queue.map((e) => e.track.title), list.map((t) => t.title));
    assert.equal(s.queue[2].key, s.activeKey);
  });
});

describe('system media controls in the shell', () => {
  let browser;
  let tracks;
  before(async () => {
    browser = await openPlayer();
    tracks = await demoTracks(browser.session.token);
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  const calls = (page) =>
    page.evaluate(() => window.__zvkCalls.filter((c) => c.cmd.startsWith('media_')).map((c) => ({ cmd: c.cmd, args: c.args })));

  it('publishes the track, follows play and pause, obeys "zvk:media" and clears on sign-out', async () => {
    const { page } = browser;
    const list = ['Harbor Lights', 'Blue Hour', 'Crane'].map((t) => tracks.byTitle(t));
    await page.evaluate(() => (window.__zvkCalls.length = 0));
    await page.evaluate((list) => window.__player.playTracks(list), list);
    await waitPlaying(page, 0);
    let seen = await calls(page);
    const update = seen.find((c) => c.cmd === 'media_update');
    assert.equal(update.args.title, 'Harbor Lights');
    assert.equal(update.args.artist, list[0].artist);
    assert.match(update.args.artwork ?? 'https://', /^https:\/\//);
    assert.deepEqual(seen.filter((c) => c.cmd === 'media_playing').at(-1).args, { playing: true });

    await page.evaluate(() => window.__zvkEmit('zvk:media', 'next'));
    await waitPlaying(page, 1);
    await page.evaluate(() => window.__zvkEmit('zvk:media', 'pause'));
    await waitFor(page, () => !window.__store.appStore.getState().playing, undefined, 'the pause');
    await page.evaluate(() => window.__zvkEmit('zvk:media', 'play'));
    await waitPlaying(page, 1);
    await page.evaluate(() => window.__zvkEmit('zvk:media', 'play')); // already playing: nothing
    await page.waitForTimeout(300);
    assert.equal((await state(page)).playing, true);
    seen = await calls(page);
    assert.equal(seen.filter((c) => c.cmd === 'media_update').at(-1).args.title, 'Blue Hour');
    assert.deepEqual(
      seen.filter((c) => c.cmd === 'media_playing').slice(-2).map((c) => c.args.playing),
      [false, true],
    );

    await page.evaluate(() => (window.__zvkCalls.length = 0));
    await page.evaluate(() => window.__store.setAppState({ session: null }));
    const s = await state(page);
    assert.equal(s.playing, false);
    seen = await calls(page);
    assert.ok(seen.some((c) => c.cmd === 'media_clear'), 'media_clear after sign-out');
    assert.deepEqual(seen.filter((c) => c.cmd === 'media_playing').map((c) => c.args), [{ playing: false }]);
  });
});

describe('protected tracks, transport and sleep timer', () => {
  let browser;
  let tracks;
  const warnings = [];
  before(async () => {
    browser = await openPlayer();
    tracks = await demoTracks(browser.session.token);
    browser.page.on('console', (m) => {
      if (m.type() === 'warning' && m.text().startsWith('[Playback]')) warnings.push(m.text());
    });
  });
  afterEach(async () => {
    await clearFaults();
    warnings.length = 0;
    await browser.page.evaluate(() => window.__player.clearQueue());
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  const LICENSE = 'Не удалось получить лицензию на воспроизведение. Попробуйте ещё раз позже';

  it('skips a Widevine track this browser cannot decrypt, naming it', async () => {
    const { page } = browser;
    const list = [tracks.byTitle('White Sky'), tracks.byTitle('Harbor Lights')];
    await page.evaluate((list) => window.__player.playTracks(list), list);
    await waitPlaying(page, 1);
    assert.equal((await state(page)).notice, `«White Sky»: ${LICENSE}${NEXT}`);
    assert.match(warnings[0], /^\[Playback\] White Sky — Инициализация Widevine CDM: /);
  });

  it('refuses a licence address on another origin', async () => {
    const { page } = browser;
    const drm = tracks.byTitle('White Sky');
    await addFault({
      path: `/api/tracks/${drm.id}/playback`,
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({
        data: { sourceProvider: 'spotify', streamUrl: `${new URL(drm.streamUrl).origin}/api/protected/${drm.id}/stream.mp4`, licenseUrl: 'https://licence.example/widevine' },
      }),
    });
    // Stand in for a content decryption module so the load reaches the playback session.
    await page.evaluate(() => {
      navigator.requestMediaKeySystemAccess = async () => ({ createMediaKeys: async () => ({ createSession: () => ({}) }) });
    });
    await page.evaluate((list) => window.__player.playTracks(list), [drm]);
    await waitFor(page, () => window.__store.appStore.getState().error !== null, undefined, 'the failure');
    assert.equal((await state(page)).error, `«White Sky»: ${LICENSE}${END}`);
    assert.equal(warnings[0], '[Playback] White Sky — Создание Widevine playback-сессии: Error: Некорректная ссылка Widevine');
  });

  it('restarts the track on "previous" after 3 s and at the first entry seeks to its start', async () => {
    const { page } = browser;
    const list = [tracks.byTitle('Harbor Lights'), tracks.byTitle('Blue Hour')];
    await page.evaluate((list) => window.__player.playTracks(list, 1), list);
    await waitPlaying(page, 1, 3.3);
    await page.evaluate(() => window.__player.previous());
    let s = await state(page);
    assert.equal(s.activeKey, s.queue[1].key);
    assert.ok((await page.evaluate(() => window.__player.audio.currentTime)) < 1);
    await page.evaluate(() => window.__player.previous());
    await waitPlaying(page, 0, 1.5);
    await page.evaluate(() => window.__player.previous());
    s = await state(page);
    assert.equal(s.activeKey, s.queue[0].key);
    assert.ok((await page.evaluate(() => window.__player.audio.currentTime)) < 1);
  });

  it('stops at the sleep deadline', async () => {
    const { page } = browser;
    await page.evaluate((list) => window.__player.playTracks(list), [tracks.byTitle('Harbor Lights')]);
    await waitPlaying(page, 0);
    await page.evaluate(() => window.__store.setAppState({ sleepDeadline: Date.now() + 300 }));
    await waitFor(page, () => {
      const s = window.__store.appStore.getState();
      return !s.playing && s.sleepDeadline === null;
    }, undefined, 'the sleep timer to stop playback');
    const s = await state(page);
    assert.equal(s.buffering, false);
    assert.equal(await page.evaluate(() => window.__player.audio.paused), true);
  });
});
