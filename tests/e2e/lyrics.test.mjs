// Lyrics in the real program while the stand-in's tracks play: the side panel follows the
// audio, counts down before the first line and seeks on a click; the sources are asked in
// the listener's order; the full-screen view and the share page show the same reader.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { element, fixtureCatalog, freshPage, pageReady, signIn, startPlayer } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const PLAYLIST = 'Тексты песен';
// LRCLIB has synced lyrics whose first line starts at 4 s; LRCLIB calls the second track
// instrumental although Musixmatch has its words; no source has words for the third.
const SYNCED = 'so-09';
const MISLABELLED = 'so-08';
const WORDLESS = 'so-10';
// How far the lit line may lag or lead the audio.
const TOLERANCE = 0.3;

// The line an LRC reader lights at `t`: the last one started (LRC lines have no end).
const expectedLine = (lines, t) => {
  let index = -1;
  lines.forEach((line, i) => {
    if (line.startMs / 1000 <= t) index = i;
  });
  return index;
};

// Whether `t` is within the tolerance of a moment where the lit line changes.
const nearChange = (lines, t) => lines.some((line) => Math.abs(line.startMs / 1000 - t) <= TOLERANCE);

// One reading of what the reader shows in `scope` and where the audio is, taken together.
const READ = `const scope = document.querySelector(arguments[0]);
  const audio = arguments[1] ? document.querySelector(arguments[1]) : window.__engine.audio;
  const view = scope && scope.querySelector('.lyrics-viewport');
  const lit = scope && scope.querySelector('.lyrics-line.active');
  const countdown = scope && scope.querySelector('.lyrics-preroll.shown');
  const inView = lit && view && (() => {
    const r = lit.getBoundingClientRect(), v = view.getBoundingClientRect();
    return r.top >= v.top - 1 && r.bottom <= v.bottom + 1;
  })();
  return {
    t: audio ? audio.currentTime : NaN,
    playing: !!audio && !audio.paused,
    lit: lit ? lit.textContent : null,
    inView: !!inView,
    countdown: countdown ? countdown.textContent : null,
    text: view ? view.textContent : null,
    source: scope && scope.querySelector('.lyrics-source') ? scope.querySelector('.lyrics-source').textContent : null,
    lines: scope ? [...scope.querySelectorAll('.lyrics-line')].map((b) => b.textContent) : [],
    words: lit ? [...lit.querySelectorAll('.lyrics-word.lit')].map((w) => w.textContent) : [],
  };`;

// The reader in `scope`, read together with the audio element `audio` (else the engine's).
function readerIn(d, scope, audio = null) {
  const read = () => d.execute(READ, [scope, audio]);
  const until = (check, options) =>
    d.waitFor(async () => {
      const r = await read();
      return check(r) ? r : null;
    }, options);
  return { read, until };
}

describe('lyrics in the real program', { skip: !service.available && 'needs the stand-in service' }, () => {
  let tracks;
  let token;
  before(async () => {
    const all = (await fixtureCatalog()).tracks;
    tracks = Object.fromEntries([SYNCED, MISLABELLED, WORDLESS].map((key) => [key, all.find((t) => t.key === key)]));
    ({ token } = await service.signInDemo());
    const playlist = await service.api('/playlists', { method: 'POST', body: { name: PLAYLIST }, token });
    await service.api(`/playlists/${playlist.id}/tracks/batch`, {
      method: 'POST',
      body: { trackIds: Object.values(tracks).map((t) => t.uuid) },
      token,
    });
  });

  it('follows the audio in the side panel and full screen, falls back between sources, and says when none has words', async () => {
    const d = await Driver.start();
    const panel = 'aside.right-panel';
    const side = readerIn(d, panel);
    try {
      await pageReady(d);
      await freshPage(d);
      await signIn(d);
      await startPlayer(d, { lyricsSource: true });
      await d.click(await element(d, 'footer.player-bar button[aria-label="Текст песни"]', 'the lyrics button of the player bar'));
      await element(d, `//aside[contains(@class,'right-panel')]//h3[normalize-space()='Нет трека']`, 'the empty lyrics panel', 'xpath');
      await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist', 'xpath'));
      const synced = tracks[SYNCED];
      const texts = synced.lines.map((l) => l.text);
      const first = synced.lines[0].startMs / 1000;
      assert.ok(first >= 3, 'the first line leaves room for the countdown');
      await d.click(await element(d, `//button[@aria-label='Воспроизвести ${synced.title}']`, 'the playlist rows', 'xpath'));

      // Before the first line: the countdown of the seconds left.
      const counting = await side.until((r) => r.playing && r.countdown, { what: 'the countdown before the first line', timeout: 30000, interval: 50 });
      assert.ok(counting.t < first, `the countdown shows before the first line (at ${counting.t} s)`);
      const left = first - counting.t;
      assert.ok(
        [Math.ceil(left - TOLERANCE), Math.ceil(left + TOLERANCE)].includes(Number(counting.countdown)),
        `${counting.countdown} shown ${left.toFixed(2)} s before the first line`,
      );
      assert.deepEqual(counting.lines, texts, 'every line of the synced lyrics is a row');
      assert.equal(counting.source, 'Источник: lrclib');

      // While it plays, the lit line is the one the audio has reached, and it is in view.
      const seen = new Set();
      const end = synced.durationMs / 1000 - 1;
      for (;;) {
        const r = await side.read();
        if (r.t >= end || !r.playing) break;
        const index = expectedLine(synced.lines, r.t);
        if (!nearChange(synced.lines, r.t)) {
          assert.equal(r.lit, index >= 0 ? texts[index] : null, `the lit line at ${r.t.toFixed(2)} s`);
          if (index >= 0) seen.add(index);
        }
        if (seen.size >= 3) break;
        await new Promise((resolve) => setTimeout(resolve, 150));
      }
      assert.ok(seen.size >= 3, `the reader followed several lines (${[...seen]})`);
      const settled = await side.until((r) => r.lit && r.inView, { what: 'the lit line scrolled into view' });
      assert.ok(settled.inView);

      // A click on a line seeks there, and the reader lights it.
      const target = synced.lines.length - 2;
      const row = await d.find(
        `//aside[contains(@class,'right-panel')]//button[contains(@class,'lyrics-line')][normalize-space()=${JSON.stringify(texts[target])}]`,
        'xpath',
      );
      await d.click(row);
      const jumped = await side.until((r) => r.lit === texts[target], { what: 'the clicked line lit' });
      const startsAt = synced.lines[target].startMs / 1000;
      assert.ok(jumped.t >= startsAt - TOLERANCE && jumped.t < startsAt + 1.5, `the audio at ${jumped.t} s after a click on the line at ${startsAt} s`);

      // Full screen: the same reader, lit at the same line; Escape leaves it.
      await d.click(await d.find(`${panel} button[aria-label="Текст на весь экран"]`));
      const full = 'section[aria-label="Текст песни на весь экран"]';
      const fullRead = await readerIn(d, full).until((r) => r.lit, { what: 'the full-screen lyrics with a lit line' });
      const fullIndex = expectedLine(synced.lines, fullRead.t);
      if (!nearChange(synced.lines, fullRead.t)) assert.equal(fullRead.lit, texts[fullIndex]);
      await d.execute(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
      await d.waitFor(async () => !(await d.execute(`return !!document.querySelector(arguments[0]);`, [full])), {
        what: 'Escape to close the full-screen lyrics',
      });

      // "Auto" passes over LRCLIB's instrumental answer and takes Musixmatch's words.
      const mislabelled = tracks[MISLABELLED];
      await d.click(await d.find(`//button[@aria-label='Воспроизвести ${mislabelled.title}']`, 'xpath'));
      const fallen = await side.until((r) => r.source === 'Источник: musixmatch', { what: 'the Musixmatch lyrics of a track LRCLIB calls instrumental', timeout: 20000 });
      assert.deepEqual(
        fallen.lines,
        mislabelled.lines.map((l) => l.text),
      );

      // No source has words: the reader says so.
      await d.click(await d.find(`//button[@aria-label='Воспроизвести ${tracks[WORDLESS].title}']`, 'xpath'));
      const none = await side.until((r) => r.text === 'Текст для этой песни не найден.', { what: 'the not-found text', timeout: 20000 });
      assert.equal(none.source, null, 'no source is named when none answered');
    } finally {
      await d.quit();
    }
  });

  it('the share page shows the same reader, following its own audio', async () => {
    const synced = tracks[SYNCED];
    const texts = synced.lines.map((l) => l.text);
    const { path } = await service.api('/shares', { method: 'POST', body: { trackId: synced.uuid }, token });
    const d = await Driver.start();
    const column = 'aside.share-lyrics-column';
    const share = readerIn(d, column, '.share-card audio');
    try {
      await pageReady(d);
      await d.execute('location.assign(arguments[0])', [`/${path.replace(/^\//, '')}`]);
      await d.click(await element(d, 'button.share-lyrics-toggle:not([disabled])', 'the lyrics button of the share page', 'css selector', 30000));
      const shown = await share.until((r) => r.lines.length, { what: 'the lines in the share page', timeout: 20000 });
      assert.deepEqual(shown.lines, texts);
      await d.click(await d.find('button.share-play[aria-label="Воспроизвести"]'));
      const lit = await share.until((r) => r.playing && r.lit && !nearChange(synced.lines, r.t), { what: 'a lit line while the share page plays', timeout: 30000 });
      assert.equal(lit.lit, texts[expectedLine(synced.lines, lit.t)], `the lit line at ${lit.t.toFixed(2)} s`);
      const last = synced.lines.length - 1;
      await d.click(
        await d.find(`//aside//button[contains(@class,'lyrics-line')][normalize-space()=${JSON.stringify(texts[last])}]`, 'xpath'),
      );
      const jumped = await share.until((r) => r.lit === texts[last], { what: 'the clicked line lit on the share page' });
      assert.ok(jumped.t >= synced.lines[last].startMs / 1000 - TOLERANCE);
    } finally {
      await d.quit();
    }
  });

  it('with Musixmatch word timing chosen, the sung words of the line light up as the audio reaches them', async () => {
    const synced = tracks[SYNCED];
    await service.api('/auth/me', { method: 'PATCH', body: { preferredLyricsProvider: 'musixmatch-words' }, token });
    const d = await Driver.start();
    // Words are read every frame from the audio itself, so they keep closer to it than lines.
    const near = 0.1;
    try {
      await pageReady(d);
      await signIn(d);
      await startPlayer(d, { lyricsSource: true });
      await d.click(await element(d, 'footer.player-bar button[aria-label="Текст песни"]', 'the lyrics button of the player bar'));
      await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist', 'xpath'));
      await d.click(await element(d, `//button[@aria-label='Воспроизвести ${synced.title}']`, 'the playlist rows', 'xpath'));
      const side = readerIn(d, 'aside.right-panel');
      await side.until((r) => r.source === 'Источник: musixmatch' && r.playing, { what: 'the Musixmatch lyrics playing', timeout: 30000 });
      let checked = 0;
      while (checked < 6) {
        const r = await side.read();
        assert.ok(r.playing && r.t < synced.durationMs / 1000 - 1, `the track ended before enough readings (${checked})`);
        const line = synced.lines.findLast((l) => l.startMs / 1000 <= r.t);
        const starts = synced.lines.flatMap((l) => l.words.map((w) => w.startMs / 1000));
        if (line && !starts.some((at) => Math.abs(at - r.t) <= near)) {
          assert.equal(r.lit, line.text, `the lit line at ${r.t.toFixed(2)} s`);
          const sung = line.words.filter((w) => w.startMs / 1000 <= r.t).map((w) => w.text);
          assert.deepEqual(r.words, sung, `the lit words at ${r.t.toFixed(2)} s`);
          checked += 1;
        }
        await new Promise((resolve) => setTimeout(resolve, 170));
      }
    } finally {
      await d.quit();
      await service.api('/auth/me', { method: 'PATCH', body: { preferredLyricsProvider: 'auto' }, token });
    }
  });
});
