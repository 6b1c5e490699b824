// The equaliser and the loudness normaliser as heard from the real program: the program's
// own audio sink does the processing, so with them on every format that plays seeks, ends and
// crossfades as with them off, and the position shown is what is heard. Three stored tracks
// made here, an ALAC .m4a, a 24-bit 5.1 WAV and a 24-bit 96 kHz FLAC, sound a tone that steps
// up every second: what the sink hears tells where in the file it is. The WAV is larger than
// the first reply the media scheme used to cap ranges at, and is sought past it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { assetChunk, element, pageReady, reloadAs, shownAt, startPlayer } from './lib/page.mjs';
import { mediaPlayer, playerctl } from './lib/mpris.mjs';
import { Pulse, RATE, soundMissing } from './lib/pulse.mjs';
import * as service from './lib/service.mjs';

const SECONDS = 24;
const tone = (step) => 320 + 70 * step;
const ROCK = { preset: 'Рок', bands: [4, 3, 1, -1, -2, 1, 3, 4, 4, 3], preamp: -4 };
// How far the position shown may be from what is heard, in seconds.
const IN_TIME = 0.15;

const TRACKS = [
  { localId: 'steps-alac', title: 'Ступени ALAC', file: 'steps-alac.m4a', codec: ['-c:a', 'alac'], rate: 44100 },
  { localId: 'steps-wav', title: 'Ступени WAV', file: 'steps-wav.wav', codec: ['-c:a', 'pcm_s24le'], rate: 48000, layout: '5.1' },
  { localId: 'steps-flac', title: 'Ступени FLAC', file: 'steps-flac.flac', codec: ['-c:a', 'flac', '-sample_fmt', 's32'], rate: 96000 },
];

// A tone at 0.7 of full scale in the front pair, one step a second.
function makeTrack(folder, { file, codec, rate, layout = 'stereo' }) {
  const step = `0.7*sin(2*PI*(320+70*floor(t))*t)`;
  const exprs = layout === '5.1' ? `${step}|${step}|0|0|0|0` : `${step}|${step}`;
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `aevalsrc=exprs='${exprs}':s=${rate}:c=${layout}:d=${SECONDS}`, ...codec, path.join(folder, file)]);
}

// The step sounding in each 50 ms of `heard` from `from` to `to` (wall ms), every 25 ms:
// [wall ms of the window's middle, step, or -1 for silence or no single tone, level].
function steps({ samples, startedAt }, from, to) {
  const win = RATE / 20;
  const hop = RATE / 40;
  const out = [];
  const first = Math.max(0, Math.round(((from - startedAt) / 1000) * RATE));
  const last = Math.min(samples.length - win, Math.round(((to - startedAt) / 1000) * RATE));
  for (let i = first; i <= last; i += hop) {
    let energy = 0;
    for (let j = i; j < i + win; j++) energy += samples[j] * samples[j];
    const rms = Math.sqrt(energy / win);
    let best = -1;
    let bestAmplitude = 0;
    for (let k = 0; k < SECONDS; k++) {
      const w = (2 * Math.PI * tone(k)) / RATE;
      const c = 2 * Math.cos(w);
      let s1 = 0;
      let s2 = 0;
      for (let j = i; j < i + win; j++) {
        const s0 = samples[j] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      const amplitude = (2 * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - c * s1 * s2))) / win;
      if (amplitude > bestAmplitude) [best, bestAmplitude] = [k, amplitude];
    }
    const clear = rms > 100 && bestAmplitude > 0.6 * rms * Math.SQRT2;
    out.push([startedAt + ((i + win / 2) / RATE) * 1000, clear ? best : -1, rms]);
  }
  return out;
}

const level = (found, from, to) => {
  const inside = found.filter(([t]) => t >= from && t <= to).map(([, , rms]) => rms);
  return 20 * Math.log10(inside.reduce((a, b) => a + b, 0) / Math.max(1, inside.length));
};

describe('the equaliser and the normaliser as heard', { skip: (!service.available && 'needs the stand-in service') || soundMissing }, () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-equaliser-'));
  const data = path.join(root, 'data', 'ru.t7wen.zvk.desktop');
  let d;
  let pulse;

  before(async () => {
    pulse = await Pulse.connect();
    fs.mkdirSync(path.join(data, 'music'), { recursive: true });
    const tracks = TRACKS.map((t, i) => {
      makeTrack(path.join(data, 'music'), t);
      const bytes = fs.statSync(path.join(data, 'music', t.file)).size;
      // The newest first: "Скачанное" lists them in this order.
      const downloadedAt = new Date(Date.UTC(2026, 0, 31, 18, 0, 10 - i)).toISOString();
      return { id: `svc-${t.localId}`, title: t.title, artist: 'Проверка', sourceProvider: 'yandex', localId: t.localId, file: t.file, bytes, downloadedAt, durationMs: SECONDS * 1000 };
    });
    fs.writeFileSync(path.join(data, 'downloads.json'), JSON.stringify({ tracks, jobs: [] }));
    d = await Driver.start({ env: { XDG_DATA_HOME: path.join(root, 'data') } });
    await pageReady(d);
    await reloadAs(d, (await service.newAccount()).session);
  });

  after(async () => {
    await d?.quit();
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('seeks, a track end and a crossfade on an ALAC file, a 24-bit 5.1 WAV and a FLAC are heard from the place asked, in time; bands and the normaliser act at once', async (t) => {
    await startPlayer(d, { eqEnabled: true, ...ROCK });
    await d.run(
      `const store = await import(args[0]);
       window.__shown = [];
       store.appStore.subscribe((s, p) => {
         if (s.position !== p.position || s.playing !== p.playing || s.activeKey !== p.activeKey)
           window.__shown.push([performance.timeOrigin + performance.now(), s.position, s.playing, document.querySelector('footer.player-bar .player-title')?.textContent]);
       });
       return true;`,
      [assetChunk('store')],
    );
    const state = () =>
      d.execute(`const a = window.__engine.audio;
        return { title: document.querySelector('footer.player-bar .player-title')?.textContent, at: a?.currentTime ?? 0, paused: a?.paused ?? true };`);
    const playingPast = (title, at, timeout = 30000) =>
      d.waitFor(
        async () => {
          const n = await state();
          return n.title === title && n.at > at && !n.paused;
        },
        { what: `${title} playing past ${at} s`, timeout, detail: state },
      );
    const at = () => d.execute('return performance.timeOrigin + performance.now()');
    const seek = (t) => d.execute('window.__engine.seek(arguments[0]); return performance.timeOrigin + performance.now();', [t]);
    const settings = (change) =>
      d.run('(await import(args[0])).updateSettings(args[1]); return performance.timeOrigin + performance.now();', [assetChunk('store'), change]);

    const recording = pulse.record();
    await d.click(await element(d, 'nav [title="Скачанное"]', 'the downloads in the navigation', 'css selector', 30000));
    const [alac, wav, flac] = TRACKS.map((t) => t.title);
    await d.click(await element(d, `//div[contains(@class,'downloads-view')]//button[@aria-label=${JSON.stringify(`Воспроизвести ${alac}`)}]`, 'the stored ALAC file', 'xpath'));
    await playingPast(alac, 1);
    assert.deepEqual(playerctl('-l').split('\n').filter(Boolean), [mediaPlayer()], 'only the program on the bus as a player');

    // [title, what, wall ms, seconds asked]: seeks mid-track and near the end; each is heard
    // until the next thing the test does.
    const seeks = [];
    const moments = [];
    const note = async (when) => (moments.push(await when), moments.at(-1));
    seeks.push([alac, 'mid-track', await note(seek(8.5)), 8.5]);
    await playingPast(alac, 10.2);
    // A band change is heard live: every band down, then back.
    const cut = await note(settings({ bands: Array(10).fill(-12), preset: 'Свой' }));
    await playingPast(alac, 11.4);
    await note(settings(ROCK));
    await playingPast(alac, 12.4);
    const normalised = await note(settings({ autoVolume: true }));
    await playingPast(alac, 15);
    seeks.push([alac, 'near its end', await note(seek(SECONDS - 2.5)), SECONDS - 2.5]);
    await playingPast(wav, 1.2, 15000);
    const ended = (await d.execute('return window.__shown')).find((c) => c[3] === wav)[0];
    seeks.push([wav, 'mid-track', await note(seek(12.5)), 12.5]);
    await playingPast(wav, 14.2);
    // The crossfade into the FLAC starts 4 s before the end.
    await settings({ crossfade: true });
    const toEnd = await note(seek(SECONDS - 6));
    await playingPast(flac, 6.2, 20000);
    const heard = await recording.stop();
    const shown = await d.execute('return window.__shown');
    const playingShown = shown.filter((c) => c[2]);

    const fails = [];
    for (const [title, where, when, asked] of seeks) {
      const what = `${title} ${where}`;
      const changes = playingShown.filter((c) => c[3] === title && c[0] > when);
      // What the test did next may be heard a moment early on the recording's clock.
      const until = (moments.find((m) => m > when) ?? when + 2800) - 300;
      const found = steps(heard, when, until);
      const from = Math.floor(asked);
      const last = Math.floor(asked + (until - when) / 1000 + 0.3);
      // From the first tone of the place asked (what played before the seek may still sound
      // for a moment), only the steps that follow it, or the next track's first ones.
      const start = found.findIndex(([, k]) => k === from);
      const wrong = found.slice(start).filter(([, k]) => k !== -1 && (k < from || k > last) && !(where === 'near its end' && k <= 1));
      const boundary = found.find(([t, k]) => k === from + 1 && t > found[start]?.[0]);
      const shownThen = boundary ? shownAt(changes, boundary[0]) : null;
      const seen = `${what}: steps ${found.map(([, k]) => k).join(',')}; step ${from + 1} began at shown ${shownThen?.toFixed(3)}`;
      t.diagnostic(seen);
      if (start < 0 || found[start][0] - when > 1500) fails.push(`${what}: not heard from ${asked} s; ${seen}`);
      else if (wrong.length) fails.push(`${what}: other places heard; ${seen}`);
      else if (shownThen === null || Math.abs(shownThen - (from + 1)) > IN_TIME) fails.push(`${what}: shown out of time; ${seen}`);
    }
    // The ALAC's end was heard whole and the WAV's start followed.
    const around = steps(heard, ended - 1500, ended + 1500).map(([, k]) => k);
    if (!around.includes(SECONDS - 1) || !around.includes(0)) fails.push(`the track end: steps ${around.join(',')}`);
    // Every band 12 dB down: the tone is heard far quieter at once, and the track plays on.
    const cutBy = level(steps(heard, cut - 800, cut), cut - 700, cut - 100) - level(steps(heard, cut, cut + 1000), cut + 300, cut + 900);
    // The normaliser turns the loud tone (about -9 dBFS RMS after the preamp) towards -20 dBFS within a second or two.
    const normalisedBy =
      level(steps(heard, normalised - 800, normalised), normalised - 700, normalised - 100) -
      level(steps(heard, normalised + 1800, normalised + 2500), normalised + 1900, normalised + 2400);
    t.diagnostic(`the bands cut ${cutBy.toFixed(1)} dB, the normaliser ${normalisedBy.toFixed(1)} dB`);
    if (!(cutBy > 9)) fails.push(`the bands cut the sound by ${cutBy.toFixed(1)} dB`);
    if (!(normalisedBy > 6)) fails.push(`the normaliser turned the sound down by ${normalisedBy.toFixed(1)} dB`);
    // The crossfade, two seconds after the seek, moves on to the FLAC: once it is over, the
    // FLAC alone is heard, in time with the position shown.
    const fadeShown = playingShown.find((c) => c[3] === flac && c[0] > toEnd)?.[0];
    const faded = fadeShown ? steps(heard, fadeShown, fadeShown + 5600) : [];
    const four = faded.find(([, k]) => k === 4);
    const five = faded.find(([t, k]) => k === 5 && four && t > four[0]);
    const fiveShown = five ? shownAt(playingShown.filter((c) => c[3] === flac), five[0]) : null;
    const seenFade = `crossfade from ${fadeShown ? (fadeShown - toEnd).toFixed(0) : '-'} ms after the seek: steps ${faded.map(([, k]) => k).join(',')}; step 5 began at shown ${fiveShown?.toFixed(3)}`;
    t.diagnostic(seenFade);
    const lateOnes = faded.filter(([t, k]) => four && t > four[0] && k !== -1 && k !== 4 && k !== 5 && k !== 6);
    if (!fadeShown || fadeShown - toEnd > 3000 || lateOnes.length || fiveShown === null || Math.abs(fiveShown - 5) > IN_TIME) {
      fails.push(`the crossfade into the FLAC: ${seenFade}`);
    }
    assert.deepEqual(fails, []);
  });
});
