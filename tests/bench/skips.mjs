// Skips and crossfades heard at the sink, over a throttled link against the same over
// loopback: the program reaches the stand-in service through the tests' throttling proxy,
// first with no delay and then as a poor line (300 ± 250 ms a request, 2 Mbit/s). Each
// phase skips to preloaded tracks with "next" and lets one track fade into the next; a
// preloaded track should sound as soon on the slow link as on the fast one. The silence at
// a change over loopback is the figure the app test of track changes once held to a second.
import { Driver } from '../e2e/lib/driver.mjs';
import { assetChunk, element, fixtureCatalog, pageReady, signIn, startPlayer, waitForPlayback, watchChanges } from '../e2e/lib/page.mjs';
import { longestSilence, loudness, Pulse } from '../e2e/lib/pulse.mjs';
import * as service from '../e2e/lib/service.mjs';
import { Throttle } from '../e2e/lib/throttle.mjs';
import { median } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';
import { underService } from './lib/page.mjs';

underService(import.meta.url);

// Lyric tracks, each sounding from its first moment: after the first, each phase skips into
// an Ogg, a FLAC, an HLS fMP4 and an HLS MPEG-TS track and fades into an MP3 one.
const KEYS = ['so-01', 'so-03', 'so-04', 'so-05', 'so-06', 'so-08', 'de-32', 'so-12', 'de-31', 'ya-21', 'so-09'];
const PLAYLIST = 'Замеры пропусков';
const QUIET = 1000;
const LOOPBACK = { latencyMs: 0, jitterMs: 0, bitsPerSecond: 0 };
const POOR = { latencyMs: 300, jitterMs: 250, bitsPerSecond: 2_000_000 };

// From a change at `at` (wall ms): when the next track is first heard after the silence the
// change left (0 when none was left), and the longest silence within `span` ms, in ms.
function afterChange(level, at, span) {
  let w = level.at(at);
  while (w < level.heard.length && level.heard[w]) w++;
  let first = w;
  while (first < level.heard.length && !level.heard[first]) first++;
  const quietFrom = w;
  return {
    firstMs: first === quietFrom ? 0 : (first - level.at(at)) * 10,
    silenceMs: Math.round(longestSilence(level, at, at + span) * 1000),
  };
}

const pulse = await Pulse.connect();
const throttle = await Throttle.start(LOOPBACK);
const all = (await fixtureCatalog()).tracks;
const tracks = KEYS.map((key) => all.find((t) => t.key === key));
const { token } = await service.signInDemo();
const playlist = await service.api('/playlists', { method: 'POST', body: { name: PLAYLIST }, token });
await service.api(`/playlists/${playlist.id}/tracks/batch`, { method: 'POST', body: { trackIds: tracks.map((t) => t.uuid) }, token });

const d = await Driver.start({ env: throttle.env });
const phases = {};
try {
  await pageReady(d);
  await signIn(d);
  await startPlayer(d);
  await watchChanges(d);
  await d.run('window.__store = await import(args[0]); return true;', [assetChunk('store')]);
  const reach = (index, past) =>
    waitForPlayback(d, () => d.execute('const n = window.__now(); return n.index === arguments[0] && n.playing && n.at > arguments[1];', [index, past]), `entry ${index} playing past ${past} s`);
  const preloaded = (index) =>
    waitForPlayback(d, () => d.execute('const deck = window.__deck(arguments[0]); return !!deck && deck.loaded && deck.idleReady && deck.media.readyState >= 3;', [index]), `entry ${index} preloaded`);
  const changeTo = async (index) => (await d.execute('return window.__changes')).findLast(([, i]) => i === index)?.[0];
  const crossfade = (on) => d.execute('window.__store.updateSettings({ crossfade: arguments[0] }); return true;', [on]);

  await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist in the sidebar', 'xpath'));
  await d.click(await element(d, `//button[@aria-label='Воспроизвести ${tracks[0].title}']`, 'the playlist rows', 'xpath'));
  let index = 0;
  await reach(index, 1);
  // Loopback first, then the poor line; each: four skips, then a crossfade.
  for (const [name, link] of [['loopback', LOOPBACK], ['throttled', POOR]]) {
    Object.assign(throttle.link, link);
    const skips = [];
    const recording = pulse.record();
    let recorded;
    const marks = [];
    try {
      for (let k = 0; k < 4; k++) {
        await preloaded(index + 1);
        await d.click(await d.find(`//button[@aria-label='Следующий трек']`, 'xpath'));
        index += 1;
        await reach(index, 1.5);
        marks.push(['skip', await changeTo(index)]);
      }
      await crossfade(true);
      await preloaded(index + 1);
      await d.execute('window.__engine.seek(window.__engine.audio.duration - 6);');
      index += 1;
      await reach(index, 2);
      marks.push(['fade', await changeTo(index)]);
      await crossfade(false);
    } finally {
      recorded = await recording.stop();
    }
    const level = loudness(recorded, QUIET);
    for (const [kind, at] of marks) {
      const seen = afterChange(level, at, kind === 'fade' ? 6000 : 2500);
      if (kind === 'skip') skips.push(seen);
      else phases[name] = { ...phases[name], fade: seen };
    }
    phases[name] = { ...phases[name], skips };
  }
} finally {
  await d.quit();
  await throttle.close();
}

const firstSound = (name) => median(phases[name].skips.map((s) => s.firstMs));
const [fast, slow] = [firstSound('loopback'), firstSound('throttled')];
// A few tens of milliseconds either way are the recording's own resolution.
const floor = (ms) => Math.max(ms, 50);
row({
  measure: 'skip to a preloaded track: first sound at the sink after the change, median of 4',
  ours: `${slow} ms throttled`,
  peerName: 'loopback',
  peer: `${fast} ms`,
  ratio: floor(slow) / floor(fast),
  goal: 1.5,
});
const fade = (name) => phases[name].fade.silenceMs;
row({
  measure: 'crossfade into a preloaded track: longest silence at the sink',
  ours: `${fade('throttled')} ms throttled`,
  peerName: 'loopback',
  peer: `${fade('loopback')} ms`,
  ratio: floor(fade('throttled')) / floor(fade('loopback')),
  goal: 1.5,
});
const longest = Math.max(...phases.loopback.skips.map((s) => s.silenceMs), ...phases.throttled.skips.map((s) => s.silenceMs));
row({
  measure: 'track change with "next": longest silence at the sink, plain and HLS forms, both links',
  ours: `${longest} ms`,
  peerName: 'goal',
  peer: '1000 ms',
  goalText: '≤ 1000 ms',
  met: longest <= 1000,
});
process.exit(0);
