// Stored files of the kinds a listener's folder holds, as the real program plays them, in one
// start: an import shows each file's true length at once and tells a file it cannot play as
// such; a chained Ogg (its links alike or not) plays into its second part when sought there, and
// an HLS download of MP3 segments past its first segment, both heard at the sink.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { byText, clickSlider, collect, element, fixtureCatalog, invoke, pageReady, reloadAs, startPlayer } from './lib/page.mjs';
import { peak, Pulse, RATE, soundMissing } from './lib/pulse.mjs';
import * as service from './lib/service.mjs';

const SLIDER = 'footer.player-bar input[aria-label="Позиция воспроизведения"]';

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', ...args]);
const tone = (hz, seconds) => ['-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=${seconds}`];

// The pitch heard between wall times `from` and `to` (ms), from its zero crossings; 0 when quiet.
function pitchHeard({ samples, startedAt }, from, to) {
  const a = Math.max(1, Math.round(((from - startedAt) / 1000) * RATE));
  const b = Math.min(samples.length, Math.round(((to - startedAt) / 1000) * RATE));
  let crossings = 0;
  let loudest = 0;
  for (let i = a; i < b; i++) {
    if (samples[i - 1] < 0 !== samples[i] < 0) crossings++;
    loudest = Math.max(loudest, Math.abs(samples[i]));
  }
  return b > a && loudest > 1000 ? crossings / 2 / ((b - a) / RATE) : 0;
}

describe('stored audio in the real program', { skip: (!service.available && 'needs the stand-in service') || soundMissing }, () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-stored-audio-'));
  const picked = path.join(root, 'picked');
  const answers = path.join(root, 'dialog-answers');
  let d;
  let pulse;

  before(async () => {
    fs.mkdirSync(picked);
    const file = (name) => path.join(picked, name);
    // Two alike links, 3 s at 440 Hz and 4 s at 880 Hz, one after the other.
    ffmpeg(...tone(440, 3), '-ac', '2', '-c:a', 'libvorbis', file('a.ogg'));
    ffmpeg(...tone(880, 4), '-ac', '2', '-c:a', 'libvorbis', '-serial_offset', '5', file('b.ogg'));
    fs.writeFileSync(file('Две части.ogg'), Buffer.concat([fs.readFileSync(file('a.ogg')), fs.readFileSync(file('b.ogg'))]));
    // Links that differ in rate, channels and setup: no page copy joins them.
    ffmpeg(...tone(880, 4), '-ac', '1', '-ar', '48000', '-c:a', 'libvorbis', '-q:a', '8', '-serial_offset', '9', file('c.ogg'));
    fs.writeFileSync(file('Разные части.ogg'), Buffer.concat([fs.readFileSync(file('a.ogg')), fs.readFileSync(file('c.ogg'))]));
    // A variable bit rate with no length header: quiet, then loud.
    ffmpeg(
      ...tone(300, 15),
      ...['-f', 'lavfi', '-i', 'anoisesrc=d=15:c=pink', '-filter_complex', '[0:a]volume=0.01[q];[q][1:a]concat=n=2:v=0:a=1'],
      ...['-c:a', 'libmp3lame', '-q:a', '2', '-write_xing', '0', file('Без заголовка.mp3')],
    );
    ffmpeg(...tone(500, 20), '-c:a', 'aac', '-f', 'adts', file('Сырой поток.aac'));
    ffmpeg(...tone(500, 3), '-ac', '1', '-c:a', 'adpcm_ima_wav', file('Старый диктофон.wav'));
    const chosen = ['Две части.ogg', 'Разные части.ogg', 'Без заголовка.mp3', 'Сырой поток.aac', 'Старый диктофон.wav'].map(file);
    fs.writeFileSync(answers, `${JSON.stringify(chosen)}\n`);

    pulse = await Pulse.connect();
    d = await Driver.start({ env: { XDG_DATA_HOME: path.join(root, 'data'), ZVK_TEST_DIALOG_ANSWERS: answers } });
    await pageReady(d);
    const account = await service.newAccount();
    await reloadAs(d, account.session);
    await startPlayer(d);
    await d.click(await element(d, 'nav [title="Скачанное"]', 'the downloads in the navigation', 'css selector', 30000));
    await element(d, byText('h1', 'Скачанное'), 'the downloads view', 'xpath');
  });

  after(async () => {
    await d?.quit();
    fs.rmSync(root, { recursive: true, force: true });
  });

  const row = (title) => `//div[contains(@class,'track-row')][.//span[@class='track-title'][normalize-space()=${JSON.stringify(title)}]]`;
  // A click on the element at `xpath` where a listener would make it, scrolled to first: the list
  // may reach past the window.
  const clickShown = async (xpath, what) => {
    const el = await element(d, xpath, what, 'xpath');
    await d.execute(
      "document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.scrollIntoView({ block: 'center', behavior: 'instant' })",
      [xpath],
    );
    await d.click(el);
  };
  const playRow = (title) =>
    clickShown(`${row(title)}//button[@aria-label=${JSON.stringify(`Воспроизвести ${title}`)}]`, `the play button of ${title}`);
  const shown = () =>
    d.execute(
      `const bar = document.querySelector('footer.player-bar');
       const times = bar ? [...bar.querySelectorAll('.seek-line .time')].map((t) => t.textContent) : [];
       const a = window.__engine.audio;
       return { title: bar?.querySelector('.player-title')?.textContent ?? null, total: times[1] ?? null,
                at: a ? a.currentTime : NaN, paused: a ? a.paused : true, toast: document.querySelector('.toast')?.textContent ?? null };`,
    );
  const playing = (title, what) =>
    d.waitFor(
      async () => {
        const now = await shown();
        return now.title === title && now.at > 0.5 && !now.paused ? now : null;
      },
      { what, timeout: 60000, detail: shown },
    );

  // Sought to `target` of a `length`-second track: lands there and plays on; the sink's
  // recording from the landing on.
  async function seekAndHear(title, target, length) {
    const recording = pulse.record();
    let heard = null;
    try {
      await clickSlider(d, SLIDER, target, length);
      const landed = await d.waitFor(
        async () => {
          const now = await shown();
          return now.title === title && Math.abs(now.at - target) < 1 && !now.paused ? Date.now() : null;
        },
        { what: `${title} at ${target} s`, timeout: 20000, detail: shown },
      );
      // Its time moving on from there: the sound is back.
      await d.waitFor(async () => (await shown()).at > target + 0.3, { what: `${title} playing on from ${target} s`, timeout: 20000, detail: shown });
      const resumed = Date.now();
      await d.waitFor(async () => (await shown()).at > target + 2.5, { what: `${title} playing on past ${target} s`, timeout: 20000, detail: shown });
      heard = await recording.stop();
      return { heard, landed, resumed };
    } finally {
      // A failed wait still ends the recorder, which would keep the test running.
      if (!heard) await recording.stop();
    }
  }

  it('an import shows the true length of each file at once, and a file it cannot play is told as such', async () => {
    await clickShown(byText('button', 'Добавить файлы'), 'the add files button');
    for (const [title, time] of [
      ['Две части', '0:07'],
      ['Разные части', '0:07'],
      ['Без заголовка', '0:30'],
      ['Сырой поток', '0:20'],
      ['Старый диктофон', '0:03'],
    ]) {
      await element(d, `${row(title)}//span[contains(@class,'track-time')][normalize-space()='${time}']`, `the length ${time} of ${title}`, 'xpath');
    }
    // The bar shows the length before the media stack has read a frame.
    await playRow('Без заголовка');
    await d.waitFor(async () => (await shown()).title === 'Без заголовка', { what: 'the headerless file in the bar', detail: shown });
    assert.equal((await shown()).total, '0:30');

    await playRow('Старый диктофон');
    const toast = await d.waitFor(async () => ((await shown()).toast ?? '').includes('«Старый диктофон»') && (await shown()).toast, {
      what: 'the notice of the file that cannot play',
      timeout: 30000,
      detail: shown,
    });
    assert.match(toast, /^«Старый диктофон»: Формат файла не поддерживается/);
    assert.doesNotMatch(toast, /отсутствует или повреждён/);
    await clickShown('//button[@aria-label="Закрыть сообщение"]', 'the close button of the notice');
  });

  it('a chained Ogg plays into its second part when sought there, its links alike or not', async () => {
    for (const title of ['Две части', 'Разные части']) {
      await playRow(title);
      await playing(title, `${title} playing`);
      const { heard, landed, resumed } = await seekAndHear(title, 4.5, 7);
      const pitch = pitchHeard(heard, resumed + 250, resumed + 1500);
      const trace = Array.from({ length: 12 }, (_, i) => pitchHeard(heard, landed + i * 250, landed + 250 + i * 250).toFixed(0)).join(' ');
      assert.ok(Math.abs(pitch - 880) < 40, `${title}: the second part's 880 Hz heard after the seek, not ${pitch.toFixed(0)} Hz (from the seek on: ${trace})`);
    }
  });

  it('an HLS download of MP3 segments plays past its first segment', async () => {
    const fixture = (await fixtureCatalog()).tracks.find((t) => t.provider === 'yandex' && t.form === 'hls-mp3');
    const token = await invoke(d, 'session_token_get');
    const track = await service.api(`/tracks/${fixture.uuid}`, { token });
    const events = await collect(d, 'zvk:downloads');
    assert.equal(await invoke(d, 'downloads_add', { track }), 'queued');
    await d.waitFor(async () => (await events()).some((e) => e.jobs.some((j) => j.track.id === track.id && j.status === 'saved')), {
      what: 'the download of the HLS track',
      timeout: 60000,
    });
    await playRow(track.title);
    await playing(track.title, 'the HLS download playing');
    const length = track.durationMs / 1000;
    // One stream of the whole length, not the first segment's length with the rest played past
    // its end.
    const read = await d.execute('return window.__engine.audio.duration');
    assert.ok(Math.abs(read - length) < 0.5, `the stored file read as ${read} s long, not ${length} s`);
    const { heard } = await seekAndHear(track.title, 12, length);
    assert.ok(peak(heard) > 3000, `the track heard after the seek (peak ${peak(heard)})`);
  });
});
