// Skips and crossfades heard at the sink, over a throttled link against the same over
// loopback: the program reaches the stand-in service through the tests' throttling proxy,
// in one run with no delay and in another as a poor line (300 ± 250 ms a request,
// 2 Mbit/s). Each run plays the same list: it skips with "next" into four tracks that
// waited preloaded, then lets the last fade into the next. A preloaded track should sound
// as soon on the slow link as on the fast one. The longest silence at a skip is the figure
// the app test of track changes once held to a second.
import { assetChunk, element, entryPreloaded, fixtureCatalog, reachEntry, startWatchedPlayer } from '../e2e/lib/page.mjs';
import { longestSilence, loudness, Pulse, toneOnset } from '../e2e/lib/pulse.mjs';
import * as service from '../e2e/lib/service.mjs';
import { Throttle } from '../e2e/lib/throttle.mjs';
import { median } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';
import { underService } from './lib/page.mjs';

underService(import.meta.url);

// A lyric track, then lyric tracks in Ogg, FLAC, HLS fMP4 and HLS MPEG-TS (each sounds from
// its first moment), then an instrumental M4A track that begins on a 220 Hz tone the one
// before it never plays, so its first sound in the fade can be told apart.
const KEYS = ['so-01', 'so-03', 'so-04', 'so-05', 'so-06', 'so-10'];
const PLAYLIST = 'Замеры пропусков';
const QUIET = 1000;
const TONE = 220;
const TONE_LEVEL = 300;
const LINKS = {
  loopback: { latencyMs: 0, jitterMs: 0, bitsPerSecond: 0 },
  throttled: { latencyMs: 300, jitterMs: 250, bitsPerSecond: 2_000_000 },
};

// From a change at `at` (wall ms): when the next track is first heard after the silence the
// change left (0 when none was left), and the longest silence within `span` ms, in ms.
function afterChange(level, at, span) {
  let w = level.at(at);
  while (w < level.heard.length && level.heard[w]) w++;
  let first = w;
  while (first < level.heard.length && !level.heard[first]) first++;
  return {
    firstMs: first === w ? 0 : (first - level.at(at)) * 10,
    silenceMs: Math.round(longestSilence(level, at, at + span) * 1000),
  };
}

// One run of the program over a link: per skip and for the fade, what was heard.
async function run(name, throttle, tracks, pulse) {
  Object.assign(throttle.link, LINKS[name]);
  const d = await startWatchedPlayer({ env: throttle.env });
  try {
    const reach = (index, past) => reachEntry(d, index, past);
    const preloaded = (index) => entryPreloaded(d, index);
    const changeTo = async (index) => (await d.execute('return window.__changes')).findLast(([, i]) => i === index)?.[0];

    await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist in the sidebar', 'xpath'));
    await d.click(await element(d, `//button[@aria-label='Воспроизвести ${tracks[0].title}']`, 'the playlist rows', 'xpath'));
    await reach(0, 1);
    const recording = pulse.record();
    let recorded;
    const skips = [];
    try {
      for (let index = 1; index < tracks.length - 1; index++) {
        await preloaded(index);
        await d.click(await d.find(`//button[@aria-label='Следующий трек']`, 'xpath'));
        await reach(index, 1.5);
        skips.push([await changeTo(index), tracks[index].form]);
      }
      await d.run('(await import(args[0])).updateSettings({ crossfade: true }); return true;', [assetChunk('store')]);
      await preloaded(tracks.length - 1);
      await d.execute('window.__engine.seek(window.__engine.audio.duration - 6);');
      await reach(tracks.length - 1, 2);
    } finally {
      recorded = await recording.stop();
    }
    const fadeAt = await changeTo(tracks.length - 1);
    const level = loudness(recorded, QUIET);
    const heard = skips.map(([at, form]) => ({ form, ...afterChange(level, at, 2500) }));
    const onset = toneOnset(recorded, TONE, TONE_LEVEL, fadeAt);
    const fade = { silenceMs: afterChange(level, fadeAt, 6000).silenceMs, incomingMs: onset === null ? Infinity : Math.round(onset - fadeAt) };
    for (const h of heard) console.log(`${name}: skip into ${h.form}: first sound after ${h.firstMs} ms, longest silence ${h.silenceMs} ms`);
    console.log(`${name}: crossfade: the incoming track heard ${fade.incomingMs} ms after it began, longest silence ${fade.silenceMs} ms`);
    return { heard, fade };
  } finally {
    await d.quit();
  }
}

const pulse = await Pulse.connect();
const throttle = await Throttle.start(LINKS.loopback);
const phases = {};
try {
  const all = (await fixtureCatalog()).tracks;
  const tracks = KEYS.map((key) => all.find((t) => t.key === key));
  const { token } = await service.signInDemo();
  const playlist = await service.api('/playlists', { method: 'POST', body: { name: PLAYLIST }, token });
  await service.api(`/playlists/${playlist.id}/tracks/batch`, { method: 'POST', body: { trackIds: tracks.map((t) => t.uuid) }, token });
  for (const name of Object.keys(LINKS)) phases[name] = await run(name, throttle, tracks, pulse);
} finally {
  await throttle.close();
}

// The recording's windows are 10 ms, the tone's 200 ms: below these, a figure is noise.
const ratio = (slow, fast, floor) => Math.max(slow, floor) / Math.max(fast, floor);
const firstSound = (name) => median(phases[name].heard.map((h) => h.firstMs));
const [fast, slow] = [firstSound('loopback'), firstSound('throttled')];
row({
  measure: 'skip to a preloaded track: first sound at the sink after the change, median of 4 forms',
  ours: `${slow} ms throttled`,
  peerName: 'loopback',
  peer: `${fast} ms`,
  ratio: ratio(slow, fast, 50),
  goal: 1.5,
});
const fade = (name) => phases[name].fade;
for (const [what, figure, floor] of [
  ['its first sound after the fade began', 'incomingMs', 200],
  ['longest silence at the sink', 'silenceMs', 50],
]) {
  row({
    measure: `crossfade into a preloaded track: ${what}`,
    ours: `${fade('throttled')[figure]} ms throttled`,
    peerName: 'loopback',
    peer: `${fade('loopback')[figure]} ms`,
    ratio: ratio(fade('throttled')[figure], fade('loopback')[figure], floor),
    goal: 1.5,
  });
}
const longest = Math.max(...Object.values(phases).flatMap((p) => p.heard.map((h) => h.silenceMs)));
row({
  measure: 'track change with "next": longest silence at the sink, plain and HLS forms, both links',
  ours: `${longest} ms`,
  peerName: 'goal',
  peer: '1000 ms',
  goalText: '≤ 1000 ms',
  met: longest <= 1000,
});
process.exit(0);
