// The playback engine and the play queue against the stand-in service, in Chromium.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { WEB } from './helpers.mjs';
import { addFault, clearFaults, disposeHttp } from './session-helpers.mjs';
import { API_BASE, demoTracks, openPlayer, state, waitFor, waitPlaying } from './player-helpers.mjs';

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

  const play = (list, index = 0) =>
    browser.page.evaluate(({ list, index }) => window.__player.playTracks(list, index), { list, index });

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
    await waitFor(
      page,
      () => {
        const audio = window.__player.audio;
        return window.__store.appStore.getState().playing && audio.currentTime > 0;
      },
      t,
      'the retry to play',
    );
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
    await waitFor(
      page,
      () => {
        const s = window.__store.appStore.getState();
        return window.__player
          .engineState()
          .decks.some((d) => d.key === s.queue[1].key && d.loaded && d.media.readyState >= 3);
      },
      undefined,
      'the next entry to be preloaded',
    );
    const seen = [];
    const onRequest = (r) => seen.push(r.url());
    page.on('request', onRequest);
    await page.evaluate(() => window.__player.next());
    await waitPlaying(page, 1, 0.5);
    page.off('request', onRequest);
    const blue = tracks.byTitle('Blue Hour');
    assert.deepEqual(
      seen.filter((u) => u.includes('so-11') || u.includes(blue.id)),
      [],
    );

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
    const list = ['Harbor Lights', 'Blue Hour', 'Crane', 'Foghorn', 'Night Swim', 'Moon Cut'].map((t) =>
      tracks.byTitle(t),
    );
    await play(list, 2);
    await waitPlaying(page, 2);
    await page.evaluate(() => window.__player.shuffle());
    let s = await state(page);
    assert.equal(s.settings.shuffle, true);
    assert.deepEqual(
      s.ordered.map((e) => e.track.title),
      list.map((t) => t.title),
    );
    assert.equal(s.queue[0].key, s.activeKey);
    assert.deepEqual(s.queue.map((e) => e.key).sort(), s.ordered.map((e) => e.key).sort());
    await page.evaluate(() => window.__player.shuffle());
    s = await state(page);
    assert.deepEqual(
      s.queue.map((e) => e.track.title),
      list.map((t) => t.title),
    );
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
    page.evaluate(() =>
      window.__zvkCalls.filter((c) => c.cmd.startsWith('media_')).map((c) => ({ cmd: c.cmd, args: c.args })),
    );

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
      seen
        .filter((c) => c.cmd === 'media_playing')
        .slice(-2)
        .map((c) => c.args.playing),
      [false, true],
    );

    await page.evaluate(() => (window.__zvkCalls.length = 0));
    await page.evaluate(() => window.__store.setAppState({ session: null }));
    const s = await state(page);
    assert.equal(s.playing, false);
    seen = await calls(page);
    assert.ok(
      seen.some((c) => c.cmd === 'media_clear'),
      'media_clear after sign-out',
    );
    assert.deepEqual(
      seen.filter((c) => c.cmd === 'media_playing').map((c) => c.args),
      [{ playing: false }],
    );
  });
});

describe('protected tracks and streams, stored copies, announcements, transport and sleep timer', () => {
  let browser;
  let tracks;
  const warnings = [];
  const unroute = [];
  before(async () => {
    browser = await openPlayer();
    tracks = await demoTracks(browser.session.token);
    browser.page.on('console', (m) => {
      if (m.type() === 'warning' && m.text().startsWith('[Playback]')) warnings.push(m.text());
    });
  });
  afterEach(async () => {
    await clearFaults();
    for (const undo of unroute.splice(0)) await undo();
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
        data: {
          sourceProvider: 'spotify',
          streamUrl: `${new URL(drm.streamUrl).origin}/api/protected/${drm.id}/stream.mp4`,
          licenseUrl: 'https://licence.example/widevine',
        },
      }),
    });
    // Stand in for a content decryption module so the load reaches the playback session.
    await page.evaluate(() => {
      navigator.requestMediaKeySystemAccess = async () => ({
        createMediaKeys: async () => ({ createSession: () => ({}) }),
      });
    });
    await page.evaluate((list) => window.__player.playTracks(list), [drm]);
    await waitFor(page, () => window.__store.appStore.getState().error !== null, undefined, 'the failure');
    assert.equal((await state(page)).error, `«White Sky»: ${LICENSE}${END}`);
    assert.equal(
      warnings[0],
      '[Playback] White Sky — Создание Widevine playback-сессии: Error: Некорректная ссылка Widevine',
    );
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
    await waitFor(
      page,
      () => {
        const s = window.__store.appStore.getState();
        return !s.playing && s.sleepDeadline === null;
      },
      undefined,
      'the sleep timer to stop playback',
    );
    const s = await state(page);
    assert.equal(s.buffering, false);
    assert.equal(await page.evaluate(() => window.__player.audio.paused), true);
  });

  const route = async (page, pattern, handler) => {
    await page.route(pattern, handler);
    unroute.push(() => page.unroute(pattern, handler));
  };

  for (const [title, provider, file] of [
    ['Разводные мосты', 'yandex', 'ya-22.m4a'],
    ['Crane', 'deezer', 'de-30.flac'],
  ]) {
    it(`plays a stored ${provider} track from its copy while the service is down`, async () => {
      const { page } = browser;
      const track = tracks.byTitle(title);
      assert.equal(track.sourceProvider, provider);
      // The stored form of the track; the shell serves it from its loopback media address.
      const local = `zvk-media://audio/stored-${provider}`;
      const served = `http://127.0.0.1:9/test-token/audio/stored-${provider}`;
      const body = fs.readFileSync(path.join(WEB, '..', 'build/service/media/audio', file));
      await route(
        page,
        (url) => url.href === served,
        (r) => r.fulfill({ status: 200, contentType: file.endsWith('.flac') ? 'audio/flac' : 'audio/mp4', body }),
      );
      const asked = [];
      await route(
        page,
        (url) => url.origin === new URL(API_BASE).origin,
        (r) => {
          asked.push(new URL(r.request().url()).pathname);
          return r.abort('connectionrefused');
        },
      );
      await page.evaluate(
        ({ track, local }) => window.__player.playTracks([{ ...track, streamUrl: local }], 0, 'downloads'),
        { track, local },
      );
      await waitPlaying(page, 0, 1);
      const s = await state(page);
      assert.equal(s.error, null);
      assert.deepEqual(
        asked.filter((p) => p.startsWith('/api/tracks/')),
        [],
        'no track or playback session asked of the service',
      );
    });
  }

  it('announces a preload made current while its stream was still opening, once it plays', async () => {
    const { page } = browser;
    const list = [tracks.byTitle('Harbor Lights'), tracks.byTitle('Night Swim')];
    // The next entry's playlist comes late: it is still opening when it becomes current.
    await addFault({ path: '/media/hls/so-05/master.m3u8', delayMs: 2500, times: 1 });
    await page.evaluate(() => (window.__zvkCalls.length = 0));
    await page.evaluate((list) => window.__player.playTracks(list), list);
    await waitPlaying(page, 0);
    await waitFor(
      page,
      () => {
        const s = window.__store.appStore.getState();
        return window.__player
          .engineState()
          .decks.some((d) => d.key === s.queue[1].key && d.track && d.hls && !d.loaded);
      },
      undefined,
      'the next entry to be opening its stream',
    );
    await page.evaluate(() => window.__player.next());
    await waitPlaying(page, 1, 0.5);
    const s = await state(page);
    assert.equal(s.recent[0]?.title, 'Night Swim');
    const updates = await page.evaluate(() =>
      window.__zvkCalls.filter((c) => c.cmd === 'media_update').map((c) => c.args.title),
    );
    assert.deepEqual(updates, ['Harbor Lights', 'Night Swim']);
    assert.equal(await page.evaluate(() => navigator.mediaSession.metadata?.title), 'Night Swim');
  });

  it('after "stop after the current track" the track plays to its end and the next one does not start', async () => {
    const { page } = browser;
    const list = [tracks.byTitle('Harbor Lights'), tracks.byTitle('Blue Hour')];
    await page.evaluate((list) => window.__player.playTracks(list), list);
    await waitPlaying(page, 0);
    await waitFor(
      page,
      () => {
        const s = window.__store.appStore.getState();
        return window.__player.engineState().decks.some((d) => d.key === s.queue[1].key && d.loaded);
      },
      undefined,
      'the next entry to be preloaded',
    );
    await page.evaluate(() => {
      window.__store.setAppState({ sleepAtEnd: true });
      window.__player.seek(window.__player.audio.duration - 1.5);
    });
    await waitFor(page, () => window.__player.audio.ended, undefined, 'the end of the track', 10_000);
    // Long enough for the next entry to have started and sounded.
    await page.waitForTimeout(1500);
    const s = await state(page);
    assert.equal(s.activeKey, s.queue[0].key);
    assert.equal(s.playing, false);
    assert.equal(s.buffering, false);
    assert.equal(s.sleepAtEnd, false);
    const decks = await page.evaluate(() =>
      window.__player
        .engineState()
        .decks.map((d) => ({ key: d.key, paused: d.media.paused, at: d.media.currentTime, ended: d.media.ended })),
    );
    assert.ok(
      decks.every((d) => d.paused),
      'no deck plays',
    );
    const next = decks.find((d) => d.key === s.queue[1].key);
    assert.ok(!next || next.at === 0, `the next entry stayed at its start (${next?.at})`);
    assert.ok(
      decks.some((d) => d.key === s.queue[0].key && d.ended),
      'the track played to its end',
    );
  });

  describe('a protected stream through a source buffer', () => {
    let fragmented;
    before(() => {
      // A clear fragmented AAC stream: the source buffer takes it as the licensed one.
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-frag-'));
      const file = path.join(dir, 'frag.mp4');
      execFileSync('ffmpeg', [
        '-hide_banner',
        '-loglevel',
        'error',
        '-f',
        'lavfi',
        '-i',
        'sine=frequency=440:duration=4',
        '-c:a',
        'aac',
        '-b:a',
        '128k',
        '-movflags',
        '+frag_keyframe+empty_moov+default_base_moof',
        '-frag_duration',
        '1000000',
        file,
      ]);
      fragmented = fs.readFileSync(file);
      fs.rmSync(dir, { recursive: true, force: true });
    });

    // The initialisation boxes, then the fragments again and again (the same times each
    // round, so the buffer keeps one copy) until the stream is a byte over the cap.
    const oversized = () => {
      let at = 0;
      let media = 0;
      while (at < fragmented.length) {
        const type = fragmented.toString('latin1', at + 4, at + 8);
        if (type === 'moof') {
          media = at;
          break;
        }
        at += fragmented.readUInt32BE(at);
      }
      const init = fragmented.subarray(0, media);
      const rest = fragmented.subarray(media);
      const limit = 64 * 1024 * 1024;
      const rounds = Math.ceil((limit + 1 - init.length) / rest.length);
      return Buffer.concat([init, ...Array(rounds).fill(rest)]);
    };

    for (const [name, body, text] of [
      ['larger than 64 MiB', oversized, 'Аудиопоток Spotify слишком большой.'],
      ['empty', () => Buffer.alloc(0), 'Spotify вернул пустой аудиопоток.'],
      ['refused by the source buffer', () => Buffer.alloc(4096, 0xab), 'Не удалось обработать аудиопоток Spotify.'],
    ]) {
      it(`skips a stream ${name}, naming the track`, async () => {
        const { page } = browser;
        const drm = tracks.byTitle('White Sky');
        const after = tracks.byTitle('Harbor Lights');
        const origin = new URL(API_BASE).origin;
        const stream = `${origin}/api/protected/${drm.id}/stream.mp4`;
        await addFault({
          path: `/api/tracks/${drm.id}/playback`,
          status: 200,
          contentType: 'application/json',
          body: JSON.stringify({
            data: { sourceProvider: 'spotify', streamUrl: stream, licenseUrl: `${origin}/api/protected/license` },
          }),
        });
        const data = body();
        await route(
          page,
          (url) => url.href === stream,
          (r) => r.fulfill({ status: 200, contentType: 'audio/mp4', body: data }),
        );
        // Stand in for a content decryption module: the stream itself is clear.
        await page.evaluate(() => {
          navigator.requestMediaKeySystemAccess = async () => ({
            createMediaKeys: async () => ({ createSession: () => ({}) }),
          });
          HTMLMediaElement.prototype.setMediaKeys = async () => undefined;
        });
        await page.evaluate((list) => window.__player.playTracks(list), [drm, after]);
        await waitPlaying(page, 1);
        assert.equal((await state(page)).notice, `«White Sky»: Не удалось воспроизвести трек${NEXT}`);
        assert.ok(warnings.includes(`[Playback] White Sky — Запуск аудиопотока: ${text}`), warnings.join('\n'));
      });
    }
  });
});
