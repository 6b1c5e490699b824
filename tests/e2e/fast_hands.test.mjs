// An impatient listener and a big list in the real program: fast clicks on the heart end
// where the clicks left it, on the page and at the service; a long queue outlives a
// restart; the equaliser changes while a track plays without a silent gap at the sink.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { accountWithKeptLibrary, assetChunk, element, forgetStored, freshPage, likedShown, pageReady, signIn, startPlayer } from './lib/page.mjs';
import { peak, Pulse, RATE, soundMissing } from './lib/pulse.mjs';
import * as service from './lib/service.mjs';

const HEART = 'footer.player-bar button[aria-label="Любимый трек"]';
const NOT_FOUND = 'Трек не найден среди понравившихся.';

// Every notice the page shows from now on, in window.__notices.
async function watchNotices(d) {
  await d.run(
    `const store = await import(args[0]);
     window.__notices = [];
     store.appStore.subscribe((s, p) => { if (s.notice && s.notice !== p.notice) window.__notices.push(s.notice); });
     return true;`,
    [assetChunk('store')],
  );
}

async function playFromPlaylist(d, playlist, title) {
  await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${playlist}']`, 'the playlist in the sidebar', 'xpath'));
  await d.click(await element(d, `//button[@aria-label='Воспроизвести ${title}']`, 'the playlist row', 'xpath'));
  await d.waitFor(() => d.execute('return document.querySelector("footer.player-bar .player-title")?.textContent === arguments[0]', [title]), {
    what: `${title} in the player bar`,
  });
}

describe('fast hands and big lists', { skip: !service.available && 'needs the stand-in service' }, () => {
  after(() => service.control('/faults', { method: 'DELETE' }));

  it('rounds of fast clicks on the heart agree with the service and the kept library, with no false error', async (t) => {
    // A slow service: each like, unlike and list read takes a while, as on a poor line.
    await service.control('/faults', {
      method: 'POST',
      body: { path: '/api/liked-tracks*', delayMs: 250, times: 1000 },
    });
    const d = await Driver.start();
    try {
      await pageReady(d);
      await freshPage(d);
      await signIn(d);
      await watchNotices(d);
      // The first liked track of "Моя музыка": a manual playlist's rows have no heart in the bar.
      const first = await element(d, '.library-view .track-row:not(.track-head) .track-number button', 'the liked rows');
      await d.click(first);
      await element(d, HEART, 'the heart in the player bar');
      const { token, user } = await service.signInDemo();
      const current = await d.run(
        `const store = await import(args[0]);
         const s = store.appStore.getState();
         return s.queue.find((e) => e.key === s.activeKey).track.id;`,
        [assetChunk('store')],
      );
      const atService = async () => (await service.api('/liked-tracks/ids', { token })).includes(current);
      const heart = () => d.execute('return document.querySelector(arguments[0])?.getAttribute("aria-pressed")', [HEART]);
      // The library the program keeps for the next start, as its file on disk holds it.
      const keptFile = path.join(process.env.XDG_DATA_HOME, 'ru.t7wen.zvk.desktop', 'kept', `library.${user.id}.json`);
      const cached = async () => {
        const c = fs.existsSync(keptFile) ? JSON.parse(fs.readFileSync(keptFile, 'utf8')) : null;
        return c ? c.liked.some((t) => t.id === current) : null;
      };
      let liked = await atService();
      await d.waitFor(async () => (await heart()) === String(liked), {
        what: 'the heart as the service has it',
      });

      // Rounds of clicks 40 ms apart: an even count leaves the track as it was, an odd one
      // turns it over, from liked and from not liked.
      for (const clicks of [20, 21, 21, 20]) {
        await d.run(
          `const heart = document.querySelector(args[0]);
           for (let i = 0; i < args[1]; i++) { heart.click(); await new Promise((r) => setTimeout(r, 40)); }
           return true;`,
          [HEART, clicks],
        );
        if (clicks % 2) liked = !liked;
        let seen;
        await d.waitFor(
          async () => {
            seen = { service: await atService(), page: await heart() };
            return seen.service === liked && seen.page === String(liked);
          },
          { what: `${clicks} clicks: the heart and the service agreeing on ${liked ? 'liked' : 'not liked'}`, timeout: 30000, interval: 250, detail: () => seen },
        );
        // The kept library follows a moment later: a quit or a crash now must not start the
        // next run with the heart of before.
        await d.waitFor(async () => (await cached()) === liked, {
          what: `${clicks} clicks: the kept library on ${liked ? 'liked' : 'not liked'}`,
          timeout: 8000,
          interval: 250,
        });
        t.diagnostic(`${clicks} clicks: ${liked ? 'liked' : 'not liked'} everywhere`);
      }
      const notices = await d.execute('return window.__notices');
      assert.ok(!notices.includes(NOT_FOUND), `notices: ${notices.join(' | ')}`);
      assert.ok(
        notices.every((n) => n === 'Трек добавлен в любимое' || n === 'Трек убран из любимого'),
        `notices: ${notices.join(' | ')}`,
      );
    } finally {
      await service.control('/faults', { method: 'DELETE' });
      await d.quit();
    }
  });

  it('a queue of 5,000 tracks comes back after a restart', async () => {
    const account = await accountWithKeptLibrary(5000);
    let d = await Driver.start();
    let title;
    try {
      await pageReady(d);
      await d.waitFor(async () => (await likedShown(d))?.endsWith(' 5000'), {
        what: 'the 5,000 liked tracks',
        timeout: 60000,
      });
      await watchNotices(d);
      await d.click(await element(d, "//div[contains(@class,'list-toolbar')]//button[normalize-space()='Слушать']", 'the listen button', 'xpath'));
      title = await d.waitFor(() => d.execute('return document.querySelector("footer.player-bar .player-title")?.textContent'), {
        what: 'the first track in the player bar',
      });
      assert.deepEqual(await d.execute('return window.__notices'), []);
    } finally {
      await d.quit();
    }
    d = await Driver.start();
    try {
      await pageReady(d);
      await element(d, 'nav.sidebar', 'the signed-in page', 'css selector', 30000);
      const shown = await d.waitFor(() => d.execute('return document.querySelector("footer.player-bar .player-title")?.textContent'), {
        what: 'the track in the player bar',
      });
      assert.equal(shown, title);
      await d.click(await element(d, 'footer.player-bar button[aria-label="Очередь воспроизведения"]', 'the queue button'));
      const count = await d.waitFor(() => d.execute('return document.querySelector(".right-panel .count")?.textContent'), {
        what: 'the queue panel',
      });
      assert.equal(count, '5000', `for ${account.email}`);
    } finally {
      // The next tests start as on a first run, not as this account with its queue.
      await forgetStored(d).catch(() => undefined);
      await d.quit();
    }
  });

  const ROCK = { preset: 'Рок', bands: [4, 3, 1, -1, -2, 1, 3, 4, 4, 3] };
  for (const [name, switched] of [
    ['on from the start', false],
    ['switched on while the track plays', true],
  ]) {
    it(`with the equaliser ${name}, seeks near the end play on from the place asked to the next track without stopping`, async () => {
      const d = await Driver.start();
      try {
        await pageReady(d);
        await freshPage(d);
        await signIn(d);
        await startPlayer(d, { eqEnabled: !switched, ...ROCK });
        // What the listener would be told if the sound stood still: the page's own account of it.
        await d.execute(`window.__stops = [];
        const warn = console.warn;
        console.warn = (...args) => { if (String(args[1] ?? '').includes('Воспроизведение остановилось')) window.__stops.push(args[1]); warn(...args); };`);
        await d.click(
          await element(d, "//nav[contains(@class,'sidebar')]//button[@title='Вечерний плейлист']", 'the playlist in the sidebar', 'xpath'),
        );
        const rows = await d.waitFor(
          () =>
            d.execute(
              `const rows = [...document.querySelectorAll('.playlist-view .track-row .track-title')].map((t) => t.textContent);
                 return rows.length >= 6 ? rows : null;`,
            ),
          { what: 'the playlist rows' },
        );
        const state = () =>
          d.execute(`const a = window.__engine.audio;
          return { title: document.querySelector('footer.player-bar .player-title')?.textContent, at: a?.currentTime ?? 0, duration: a?.duration ?? 0, paused: a?.paused ?? true };`);
        // Each round starts a track that is not the one the last round ended into (a click on
        // the playing row pauses it).
        for (let round = 0; round < 12; round++) {
          const title = rows[(round * 2) % 6];
          if (switched) await d.run('(await import(args[0])).updateSettings({ eqEnabled: false }); return true;', [assetChunk('store')]);
          await d.click(await element(d, `//button[@aria-label='Воспроизвести ${title}']`, 'the playlist row', 'xpath'));
          let last;
          const playing = await d
            .waitFor(
              async () => {
                const n = (last = await state());
                return n.title === title && n.at > 1 && !n.paused && Number.isFinite(n.duration) && n.duration > 6 ? n : null;
              },
              { what: `${title} playing`, timeout: 30000 },
            )
            .catch((error) => {
              throw new Error(`${error.message}: ${JSON.stringify(last)}`);
            });
          if (switched) await d.run('(await import(args[0])).updateSettings({ eqEnabled: true }); return true;', [assetChunk('store')]);
          const target = playing.duration - 2.5;
          // What the element the seek lands on plays until the track's end, as its played
          // ranges (the rewind after the end is no play); on the element that played before the
          // seek, what it had played until then does not count.
          await d.execute(
            `const ranges = (m) => Array.from({ length: m.played.length }, (_, i) => [m.played.start(i), m.played.end(i)]);
             const before = window.__engine.audio;
             const had = ranges(before).reduce((end, r) => Math.max(end, r[1]), 0);
             window.__engine.seek(arguments[0]);
             const media = window.__engine.audio;
             const since = media === before ? had : 0;
             window.__early = [];
             let over = false;
             const note = () => {
               if (over) return;
               for (const [start, end] of ranges(media))
                 if (start < arguments[0] - 0.5 && end > since + 0.05) window.__early.push([start, end]);
             };
             for (const type of ['timeupdate', 'seeking']) media.addEventListener(type, note);
             media.addEventListener('pause', () => {
               note();
               over = true;
             });
             media.addEventListener('ended', () => (over = true));`,
            [target],
          );
          // The end is reached and the next track plays; a stop on the way would be recorded.
          await d.waitFor(async () => (await state()).title !== title, {
            what: `the track after ${title}`,
            timeout: 40000,
            interval: 200,
          });
          const what = `round ${round}: ${title} after the seek to ${target.toFixed(1)} s`;
          assert.deepEqual(await d.execute('return window.__stops'), [], `${what}: stood still`);
          // A page that handles the element's metadata late must not let it sound the track's
          // start first.
          assert.deepEqual(await d.execute('return window.__early'), [], `${what}: played before the place asked`);
        }
      } finally {
        await d.quit();
      }
    });
  }

  describe('the equaliser while a track plays', { skip: soundMissing }, () => {
    // The longest stretch with no sound at the sink between the first sound and the end, in s.
    function longestSilence({ samples }, quiet) {
      const win = RATE / 400;
      let first = -1;
      let longest = 0;
      let run = 0;
      for (let i = 0; i + win <= samples.length; i += win) {
        let p = 0;
        for (let j = i; j < i + win; j++) p = Math.max(p, Math.abs(samples[j]));
        if (p > quiet) {
          if (first < 0) first = i;
          else longest = Math.max(longest, run);
          run = 0;
        } else if (first >= 0) run += win;
      }
      return longest / RATE;
    }

    const cases = [
      [
        'switched on',
        { eqEnabled: false },
        {
          eqEnabled: true,
          preset: 'Рок',
          bands: [4, 3, 1, -1, -2, 1, 3, 4, 4, 3],
        },
      ],
      [
        'switched on with a crossfade set',
        { eqEnabled: false, crossfade: true },
        {
          eqEnabled: true,
          preset: 'Вокал',
          bands: [-3, -2, -1, 1, 3, 4, 3, 1, -1, -2],
        },
      ],
      ['a preset chosen while on', { eqEnabled: true }, { preset: 'Больше баса', bands: [6, 5, 4, 2, 0, 0, 0, 0, 0, 0] }],
      ['the normaliser switched on', { eqEnabled: false }, { autoVolume: true }],
    ];
    for (const [name, from, change] of cases) {
      it(`${name}: no silent gap at the sink`, async (t) => {
        const pulse = await Pulse.connect();
        const d = await Driver.start();
        try {
          await pageReady(d);
          await freshPage(d);
          await signIn(d);
          await d.run(
            `const store = await import(args[0]);
             store.updateSettings({ autoVolume: false, bands: Array(10).fill(0), preamp: 0, volume: 1, volumeGain: 1, crossfade: false, repeat: 'off', ...args[1] });
             return true;`,
            [assetChunk('store'), from],
          );
          await playFromPlaylist(d, 'Вечерний плейлист', 'Slow Current');
          const position = () =>
            d.execute('return Number(document.querySelector("footer.player-bar input[aria-label=\\"Позиция воспроизведения\\"]")?.value ?? 0)');
          await d.waitFor(async () => (await position()) >= 2, {
            what: 'the track playing',
            timeout: 40000,
          });
          const recording = pulse.record();
          await d.waitFor(async () => (await position()) >= 4, {
            what: 'two seconds heard',
          });
          await d.run(`const store = await import(args[0]); store.updateSettings(args[1]); return true;`, [assetChunk('store'), change]);
          const at = await position();
          await d.waitFor(async () => (await position()) >= at + 4, {
            what: 'four seconds after the change',
            timeout: 20000,
          });
          const heard = await recording.stop();
          const loudest = peak(heard);
          assert.ok(loudest > 1000, `the sink heard the track (peak ${loudest})`);
          // The track's quiet bed never stops: a stretch under a fiftieth of the peak is a gap.
          // A change of the sound settings leaves the media path as it is (the program's sink
          // takes them as it plays); a busy machine may starve the sound server for a moment.
          const gap = longestSilence(heard, loudest / 50);
          t.diagnostic(`longest silence ${gap.toFixed(3)} s`);
          assert.ok(gap < 0.25, `a silent gap of ${gap.toFixed(3)} s`);
        } finally {
          await d.quit();
        }
      });
    }
  });
});
