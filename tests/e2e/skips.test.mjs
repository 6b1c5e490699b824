// Skips and crossfades on a slow link, as heard from the real program: the stand-in service
// and its media sit behind a throttling proxy that counts the requests for each address. A
// track that waited preloaded starts from what it fetched: no request for it at the skip or
// the fade, and its sound comes sooner than any new request could be answered (the link is
// made slower than that just before). The incoming tracks are instrumental and begin on a
// 220 Hz tone that the tracks they follow never play, so the recording tells them apart.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { assetChunk, element, entryPreloaded, fixtureCatalog, reachEntry, startWatchedPlayer } from './lib/page.mjs';
import { Pulse, soundMissing, toneOnset } from './lib/pulse.mjs';
import * as service from './lib/service.mjs';
import { Throttle } from './lib/throttle.mjs';

// A lyric track, an instrumental (M4A), a lyric track, an instrumental (HLS, MPEG-TS).
const KEYS = ['so-01', 'so-10', 'so-08', 'ya-27'];
const PLAYLIST = 'Пропуски на медленной линии';
// A poor line, then one on which any request takes longer than the bound below.
const POOR = { latencyMs: 300, jitterMs: 250, bitsPerSecond: 2_000_000 };
const SLOW = { latencyMs: 4000, jitterMs: 0 };
const HEARD_WITHIN_MS = 3000;
const TONE = 220;
const TONE_LEVEL = 300;

describe('skips and crossfades on a slow link', { skip: (!service.available && 'needs the stand-in service') || soundMissing }, () => {
  let pulse;
  let throttle;
  let tracks;
  before(async () => {
    pulse = await Pulse.connect();
    throttle = await Throttle.start(POOR);
    const all = (await fixtureCatalog()).tracks;
    tracks = KEYS.map((key) => all.find((t) => t.key === key));
    const { token } = await service.signInDemo();
    const playlist = await service.api('/playlists', { method: 'POST', body: { name: PLAYLIST }, token });
    await service.api(`/playlists/${playlist.id}/tracks/batch`, { method: 'POST', body: { trackIds: tracks.map((t) => t.uuid) }, token });
  });
  after(() => throttle?.close());

  it('starts a preloaded track from what it fetched, at a skip and at a crossfade\'s start', async (t) => {
    const d = await startWatchedPlayer({ env: throttle.env });
    try {
      const reach = (index, past, what) => reachEntry(d, index, past, what);
      const preloaded = (index) => entryPreloaded(d, index, tracks[index].title);
      const changedTo = (index) => d.waitFor(async () => (await d.execute('return window.__changes')).find(([, i]) => i === index)?.[0], { what: `the change to ${index}` });
      const mediaRequests = () => throttle.log.filter((r) => !r.pathname.startsWith('/api/'));

      await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist in the sidebar', 'xpath'));
      await d.click(await element(d, `//button[@aria-label='Воспроизвести ${tracks[0].title}']`, 'the playlist rows', 'xpath'));
      await reach(0, 1, tracks[0].title);

      // A skip to a plain stream that waited preloaded.
      await preloaded(1);
      const plain = new URL(await d.execute('return window.__deck(1).track.streamUrl')).pathname;
      const plainBefore = throttle.requests(plain);
      assert.ok(plainBefore >= 1, `${plain} was fetched for the preload`);
      Object.assign(throttle.link, SLOW);
      let recording = pulse.record();
      let recorded;
      try {
        await d.click(await d.find(`//button[@aria-label='Следующий трек']`, 'xpath'));
        await reach(1, 1, tracks[1].title);
      } finally {
        recorded = await recording.stop();
      }
      const skippedAt = await changedTo(1);
      const skipHeard = toneOnset(recorded, TONE, TONE_LEVEL, skippedAt);
      assert.equal(throttle.requests(plain), plainBefore, `${plain} requested again at the skip`);

      // A crossfade into an HLS stream that waited preloaded.
      Object.assign(throttle.link, POOR);
      await d.click(await d.find(`//button[@aria-label='Следующий трек']`, 'xpath'));
      await reach(2, 1, tracks[2].title);
      await d.run('(await import(args[0])).updateSettings({ crossfade: true }); return true;', [assetChunk('store')]);
      await preloaded(3);
      const manifest = await d.execute('return window.__deck(3).hls.url');
      const folder = new URL(manifest).pathname.replace(/[^/]*$/, '');
      const fetched = new Set(mediaRequests().filter((r) => r.pathname.startsWith(folder)).map((r) => r.pathname));
      assert.ok(fetched.size >= 2, `the playlist and pieces of ${folder} were fetched for the preload: ${[...fetched]}`);
      const mark = throttle.log.length;
      Object.assign(throttle.link, SLOW);
      recording = pulse.record();
      try {
        await d.execute('window.__engine.seek(window.__engine.audio.duration - 6);');
        await reach(3, 1.5, tracks[3].title);
      } finally {
        recorded = await recording.stop();
      }
      const fadeAt = await changedTo(3);
      const fadeHeard = toneOnset(recorded, TONE, TONE_LEVEL, fadeAt);
      const again = throttle.log.slice(mark).filter((r) => fetched.has(r.pathname)).map((r) => r.pathname);

      const ms = (at, from) => (at === null ? 'never' : `${Math.round(at - from)} ms`);
      t.diagnostic(`skip: heard after ${ms(skipHeard, skippedAt)}; crossfade: incoming heard ${ms(fadeHeard, fadeAt)} after the fade began`);
      assert.ok(skipHeard !== null && skipHeard - skippedAt < HEARD_WITHIN_MS, `the skipped-to track heard after ${ms(skipHeard, skippedAt)}`);
      assert.deepEqual(again, [], 'pieces of the preloaded HLS stream requested again at the crossfade');
      assert.ok(fadeHeard !== null && fadeHeard - fadeAt < HEARD_WITHIN_MS, `the incoming track heard ${ms(fadeHeard, fadeAt)} after the fade began`);
    } finally {
      Object.assign(throttle.link, POOR);
      await d.quit();
    }
  });
});
