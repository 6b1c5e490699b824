// What a listener hears from the real program, recorded from a null sink: the track starts
// with its first second and the position the page shows matches the sound, with the
// equaliser off and on (the program's own audio sink does it, in the media element's path).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { assetChunk, element, fixtureCatalog, pageReady, shownAt, signIn } from './lib/page.mjs';
import { onsets, peak, Pulse, soundMissing } from './lib/pulse.mjs';
import * as service from './lib/service.mjs';

const TITLE = 'Slow Current'; // progressive M4A: a quiet bed from 0 s, loud words from 1.5 s

describe('sound as heard from the real program', { skip: (!service.available && 'needs the stand-in service') || soundMissing }, () => {
  let pulse;
  let words;
  before(async () => {
    pulse = await Pulse.connect();
    words = (await fixtureCatalog()).tracks.find((t) => t.title === TITLE).lines.flatMap((l) => l.words.map((w) => w.startMs / 1000));
  });

  for (const equaliser of [false, true]) {
    it(`with the equaliser ${equaliser ? 'on' : 'and normaliser off'}: from its start, in time with the page`, async (t) => {
      const d = await Driver.start();
      try {
        await pageReady(d);
        await signIn(d);
        await d.run(
          `const store = await import(args[0]);
           store.updateSettings({ eqEnabled: args[1], autoVolume: false, bands: Array(10).fill(0), preamp: 0, volume: 1, volumeGain: 1, crossfade: false });
           window.__shown = [];
           store.appStore.subscribe((s, p) => {
             if (s.position !== p.position || s.playing !== p.playing || s.activeKey !== p.activeKey)
               window.__shown.push([performance.timeOrigin + performance.now(), s.position, s.playing, s.activeKey]);
           });
           return true;`,
          [assetChunk('store'), equaliser],
        );
        await d.click(await element(d, "//nav[contains(@class,'sidebar')]//button[@title='Вечерний плейлист']", 'the playlist in the sidebar', 'xpath'));
        const play = await element(d, `//button[@aria-label='Воспроизвести ${TITLE}']`, 'the playlist rows', 'xpath');
        const recording = pulse.record();
        await d.click(play);
        const until = 8;
        await d.waitFor(() => d.execute('const s = window.__shown.at(-1); return s && s[1] > arguments[0];', [until]), {
          what: `${TITLE} playing past ${until} s`,
          timeout: 40000,
        });
        const heard = await recording.stop();
        const all = await d.execute('return window.__shown;');
        const changes = all.filter((c) => c[3] === all.at(-1)[3]);

        const loudest = peak(heard);
        assert.ok(loudest > 3000, `the sink heard the track (peak ${loudest})`);
        // The bed is about 13 dB under the words: a tenth of the peak finds the first sound,
        // half of it the words.
        const [first] = onsets(heard, loudest * 0.1);
        const firstShown = shownAt(changes, first);
        const loud = onsets(heard, loudest * 0.5);
        const spoken = loud.map((at) => shownAt(changes, at)).filter((s) => s !== null && s > firstShown + 0.5);
        const seen = `first sound at shown ${firstShown?.toFixed(3)}, words at shown ${spoken.map((s) => s.toFixed(3)).join(' ')}`;
        t.diagnostic(seen);
        const expected = words.filter((w) => w < 6.5);
        assert.ok(spoken.length >= expected.length, `heard ${spoken.length} word onsets, expected ${expected.length}; ${seen}`);
        // Each word's onset, in order, against the position shown when it was heard. The margin
        // is one a loaded 2-core machine meets (0.23 s seen there); a position running ahead
        // of the sound by most of a second is what it catches.
        const offsets = expected.map((w, i) => Number((spoken[i] - w).toFixed(3)));
        assert.ok(offsets.every((o) => Math.abs(o) <= 0.3), `shown minus heard, per word: ${offsets.join(' ')}`);
        // The sink itself may take a moment to open; a second lost would be a fault.
        assert.ok(firstShown !== null && Math.abs(firstShown) <= 0.25, `the start was lost: ${seen}`);
      } finally {
        await d.quit();
      }
    });
  }
});
