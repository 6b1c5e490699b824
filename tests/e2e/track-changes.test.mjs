// Track changes as heard from the real program through a sound server. The decks
// preload the next entries; each change must be heard, in order: a track that ends on its
// own, and the bar's "next" and "previous" buttons. The recording of the sink's monitor
// is read against the moments the page changed its active entry. How long the silence at a
// change lasts is a figure of `make bench` (tests/bench/skips.mjs), not a bound here: a
// busy machine stretches it without the player doing anything wrong.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { element, fixtureCatalog, reachEntry as reach, startWatchedPlayer } from './lib/page.mjs';
import { longestSilence, loudness, peak, Pulse, soundMissing } from './lib/pulse.mjs';
import * as service from './lib/service.mjs';

// Every form of media the stand-in serves to the program, through the sources' own paths
// (the Yandex and Deezer tracks ask for a playback session first).
const KEYS = ['so-01', 'so-02', 'so-03', 'so-04', 'so-05', 'so-06', 'so-07', 'ya-25', 'ya-22', 'de-30', 'de-31', 'de-32'];
const PLAYLIST = 'Смена треков';
// The fixture tracks sound from their first to their last moment, at least at this level.
const QUIET = 1000;

// Where the silence around a change lies: from the last sound before `at` to the first after.
function gapAround(level, at) {
  const w = level.at(at);
  let before = w;
  while (before > 0 && !level.heard[before]) before--;
  let after = w;
  while (after < level.heard.length && !level.heard[after]) after++;
  return `${((before - w) / 100).toFixed(2)}..${((after - w) / 100).toFixed(2)}`;
}

const heardBetween = (level, from, to) => level.heard.slice(Math.max(0, level.at(from)), level.at(to)).some(Boolean);

describe('track changes as heard from the real program', { skip: (!service.available && 'needs the stand-in service') || soundMissing }, () => {
  let pulse;
  let tracks;
  before(async () => {
    pulse = await Pulse.connect();
    const all = (await fixtureCatalog()).tracks;
    tracks = KEYS.map((key) => all.find((t) => t.key === key));
    const { token } = await service.signInDemo();
    const playlist = await service.api('/playlists', { method: 'POST', body: { name: PLAYLIST }, token });
    await service.api(`/playlists/${playlist.id}/tracks/batch`, { method: 'POST', body: { trackIds: tracks.map((t) => t.uuid) }, token });
  });

  it('starts every next track in turn: at the end of each form of media, and on "next" and "previous"', async (t) => {
    const d = await startWatchedPlayer();
    try {
      await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist in the sidebar', 'xpath'));
      const play = await element(d, `//button[@aria-label='Воспроизвести ${tracks[0].title}']`, 'the playlist rows', 'xpath');
      const recording = pulse.record();
      let recorded = null;
      const button = async (label) => d.click(await d.find(`//button[@aria-label='${label}']`, 'xpath'));
      try {
        await d.click(play);
        // The bar's buttons: forward to a track that waited preloaded, back to the one left
        // (within 3 s, or "previous" would restart the track) and forward again.
        await reach(d, 0, 4, tracks[0].title);
        await button('Следующий трек');
        await reach(d, 1, 1.5, tracks[1].title);
        await button('Предыдущий трек');
        await reach(d, 0, 1.5, tracks[0].title);
        await button('Следующий трек');
        // Each track plays for a while (the next one waits preloaded meanwhile), then is
        // taken close to its end and left to end on its own.
        for (let i = 1; i < tracks.length - 1; i++) {
          await reach(d, i, 2, `${tracks[i].title} (${tracks[i].form})`);
          await d.execute('window.__engine.seek(window.__engine.audio.duration - 2.5);');
        }
        await reach(d, tracks.length - 1, 1.5, 'the last track');
      } finally {
        recorded = await recording.stop();
      }
      const changes = await d.execute('return window.__changes;');
      const level = loudness(recorded, QUIET);
      const ways = ['next', 'previous', 'next again', ...tracks.slice(2).map((x, i) => `end of ${tracks[i + 1].form} into ${x.form}`)];
      assert.deepEqual(
        changes.map(([, index]) => index),
        [0, 1, 0, ...tracks.map((_, i) => i).slice(1)],
        'the page went forward, back, forward and then through the playlist',
      );
      // Each entry is heard between its change and the next one (the last, until the end).
      const report = changes.slice(1).map(([at], k) => ({
        way: ways[k],
        silence: longestSilence(level, at - 1000, at + 2500),
        gap: gapAround(level, at),
        next: heardBetween(level, at + 500, changes[k + 2]?.[0] ?? Number.POSITIVE_INFINITY),
      }));
      t.diagnostic(report.map((r) => `${r.way}: ${r.silence.toFixed(2)} s of silence (${r.gap} s around the change)`).join('; '));
      for (const r of report) assert.ok(r.next, `${r.way}: nothing heard after the change`);
    } finally {
      await d.quit();
    }
  });

  // A suspended sink stops the element's media pipeline as a stuck one stands: WebKit
  // reports the element playing while its time stands still, and it does not come back by
  // itself. The page starts the track again on a fresh stream where it stood; when that one
  // stands still too, it moves on to the next track and says why.
  it('brings back a track whose sound stopped: where it stood on a fresh stream, then with the next track', async () => {
    const suspendSink = (yes) => execFileSync('pactl', ['suspend-sink', 'heard', yes ? '1' : '0']);
    const standStill = async (what) => {
      const at = await d.execute('window.__stuck = window.__engine.audio; return window.__stuck.currentTime;');
      suspendSink(true);
      try {
        await d.waitFor(() => d.execute('return window.__engine.audio !== window.__stuck'), { what, timeout: 30000 });
      } finally {
        suspendSink(false);
      }
      return at;
    };
    const heardUntil = async (index, past, what) => {
      const recording = pulse.record();
      try {
        await reach(d, index, past, what);
      } finally {
        assert.ok(peak(await recording.stop()) >= QUIET, `${what}: nothing heard`);
      }
    };
    const indexes = async () => (await d.execute('return window.__changes')).map(([, index]) => index);
    const d = await startWatchedPlayer();
    try {
      await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist in the sidebar', 'xpath'));
      await d.click(await element(d, `//button[@aria-label='Воспроизвести ${tracks[0].title}']`, 'the playlist rows', 'xpath'));
      await reach(d, 0, 1.5, tracks[0].title);

      const stood = await standStill('the track started again');
      const from = await d.waitFor(() => d.execute('const n = window.__now(); return n.playing && n.at > 0 && n.at;'), { what: 'the track playing again' });
      assert.ok(from >= stood - 0.05, `started again at ${from} s, where it stood at ${stood} s`);
      await heardUntil(0, from + 1, `${tracks[0].title} again`);
      assert.deepEqual(await indexes(), [0], 'the same entry plays on');

      await standStill('the next track');
      await heardUntil(1, 1, tracks[1].title);
      assert.deepEqual(await indexes(), [0, 1]);
      await element(
        d,
        `//div[contains(@class,'toast')]/span[contains(., '«${tracks[0].title}»') and contains(., 'Переходим к следующему треку')]`,
        'the notice of the track left',
        'xpath',
      );
    } finally {
      await d.quit();
    }
  });
});
