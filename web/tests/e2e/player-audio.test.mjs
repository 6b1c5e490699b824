// The deck audio graph measured in Chromium: the equaliser rendered offline against the
// filter formulas, crossfades recorded from the decks' outputs, and the start and timing
// of a track heard through the graph.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';
import { disposeHttp } from './session-helpers.mjs';
import { demoTracks, openPlayer, waitFor, waitPlaying } from './player-helpers.mjs';

// ---- Reference equaliser: the peaking-filter formulas of the audio EQ cookbook ----

function peakingDb(f, f0, gainDb, q, rate) {
  const A = 10 ** (gainDb / 40);
  const w0 = (2 * Math.PI * f0) / rate;
  const alpha = Math.sin(w0) / (2 * q);
  const b = [1 + alpha * A, -2 * Math.cos(w0), 1 - alpha * A];
  const a = [1 + alpha / A, -2 * Math.cos(w0), 1 - alpha / A];
  const w = (2 * Math.PI * f) / rate;
  const mag = (c) => {
    const re = c[0] + c[1] * Math.cos(w) + c[2] * Math.cos(2 * w);
    const im = -(c[1] * Math.sin(w) + c[2] * Math.sin(2 * w));
    return Math.hypot(re, im);
  };
  return 20 * Math.log10(mag(b) / mag(a));
}

function referenceDb(f, bands, preamp, centres, rate) {
  return preamp + centres.reduce((sum, f0, i) => sum + peakingDb(f, f0, bands[i], 1.1, rate), 0);
}

/** Magnitude in dB of an impulse response at one frequency. */
function responseDb(h, f, rate) {
  let re = 0;
  let im = 0;
  const w = (2 * Math.PI * f) / rate;
  for (let n = 0; n < h.length; n += 1) {
    re += h[n] * Math.cos(w * n);
    im -= h[n] * Math.sin(w * n);
  }
  return 20 * Math.log10(Math.hypot(re, im));
}

// ---- Stand-in tones served in place of the demo tracks' media ----

function wav(rate, seconds, sample) {
  const frames = Math.round(rate * seconds);
  const buf = Buffer.alloc(44 + frames * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + frames * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i += 1) {
    const v = Math.max(-1, Math.min(1, sample(i / rate)));
    buf.writeInt16LE(Math.round(v * 32767), 44 + i * 2);
  }
  return buf;
}

/** Serves `body` for requests whose path ends with `suffix`, with byte ranges. */
async function serveMedia(page, suffix, body) {
  const handler = async (route) => {
    const range = /bytes=(\d+)-(\d*)/.exec(route.request().headers().range ?? '');
    if (!range) {
      await route.fulfill({
        status: 200,
        body,
        headers: { 'Content-Type': 'audio/wav', 'Accept-Ranges': 'bytes', 'Access-Control-Allow-Origin': '*' },
      });
      return;
    }
    const start = Number(range[1]);
    const end = range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
    await route.fulfill({
      status: 206,
      body: body.subarray(start, end + 1),
      headers: {
        'Content-Type': 'audio/wav',
        'Accept-Ranges': 'bytes',
        'Content-Range': `bytes ${start}-${end}/${body.length}`,
        'Access-Control-Allow-Origin': '*',
      },
    });
  };
  const pattern = (url) => url.pathname.endsWith(suffix);
  await page.route(pattern, handler);
  return () => page.unroute(pattern, handler);
}

/**
 * Installs in the page a recorder of the shared audio context: every node connected to
 * the speakers is also fed to a worklet that reports the RMS of each block of frames,
 * per source node, with the context time of the block.
 */
const recorderCode = `
      class Recorder extends AudioWorkletProcessor {
        constructor() { super(); this.sum = 0; this.n = 0; this.start = 0; }
        process(inputs) {
          const ch = inputs[0] && inputs[0][0];
          if (this.n === 0) this.start = currentTime;
          let s = 0;
          if (ch) for (let i = 0; i < ch.length; i += 1) s += ch[i] * ch[i];
          this.sum += s; this.n += 128;
          if (this.n >= 128) { this.port.postMessage([this.start, Math.sqrt(this.sum / this.n)]); this.sum = 0; this.n = 0; }
          return true;
        }
      }
      registerProcessor('test-recorder', Recorder);`;

async function installRecorder(page) {
  await page.evaluate(async (code) => {
    const ctx = window.__player.audioContext();
    await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
    window.__recordings = new Map();
    const recorders = new WeakSet();
    const recorderFor = (node) => {
      const rec = new AudioWorkletNode(ctx, 'test-recorder', { channelCount: 1, channelCountMode: 'explicit' });
      recorders.add(rec);
      const rows = [];
      window.__recordings.set(node, rows);
      rec.port.onmessage = (e) => rows.push(e.data);
      rec.connect(ctx.destination);
      return rec;
    };
    const connect = AudioNode.prototype.connect;
    AudioNode.prototype.connect = function patched(target, ...rest) {
      const out = connect.call(this, target, ...rest);
      if (target === ctx.destination && !recorders.has(this)) {
        connect.call(this, recorderFor(this));
      }
      return out;
    };
    // Samples of what the page shows against the context's clock.
    window.__shown = [];
    setInterval(() => {
      const audio = window.__player.audio;
      if (audio) window.__shown.push([ctx.currentTime, audio.currentTime, ctx.outputLatency || ctx.baseLatency || 0]);
    }, 5);
    window.__sawCrossfade = false;
    setInterval(() => {
      if (window.__player.engineState().crossfade) window.__sawCrossfade = true;
    }, 10);
  }, recorderCode);
}

/** The recording of the output node of the deck holding queue entry `index`. */
function deckRecording(page, index) {
  return page.evaluate((index) => {
    const s = window.__store.appStore.getState();
    const deck = window.__player.engineState().decks.find((d) => d.key === s.queue[index].key);
    return window.__recordings.get(deck?.output?.output) ?? null;
  }, index);
}

/** RMS over whole windows of `block` frames, from rows of 128-frame blocks. */
function windows(rows, block) {
  if (!rows) return null;
  const groups = new Map();
  for (const [t, rms] of rows) {
    const w = Math.floor(Math.round(t * rate) / block);
    const g = groups.get(w) ?? { n: 0, sum: 0 };
    g.n += 1;
    g.sum += rms * rms;
    groups.set(w, g);
  }
  return [...groups]
    .filter(([, g]) => g.n === block / 128)
    .map(([w, g]) => [(w * block) / rate, Math.sqrt(g.sum / g.n)]);
}

let rate;

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

describe('deck audio graph', () => {
  let browser;
  let tracks;
  let unroute = [];
  before(async () => {
    browser = await openPlayer({ measuring: true });
    tracks = await demoTracks(browser.session.token);
    rate = await browser.page.evaluate(() => window.__player.audioContext().sampleRate);
    await installRecorder(browser.page);
  });
  afterEach(async () => {
    const { page } = browser;
    for (const undo of unroute) await undo();
    unroute = [];
    await page.evaluate(() => {
      window.__player.clearQueue();
      window.__store.setAppState((s) => ({
        settings: { ...s.settings, crossfade: false, repeat: 'off', eqEnabled: false },
      }));
      window.__sawCrossfade = false;
    });
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  it('equalises as the peaking-filter formulas say, within 0.1 dB', async () => {
    const { page } = browser;
    const render = (settings) =>
      page.evaluate(async (settings) => {
        const P = window.__player;
        const length = 1 << 15;
        const ctx = new OfflineAudioContext(1, length, 48000);
        const input = ctx.createBuffer(1, length, 48000);
        input.getChannelData(0)[0] = 1;
        const source = ctx.createBufferSource();
        source.buffer = input;
        const chain = P.buildEqualiserChain(ctx);
        P.applyEqualiser(chain, settings);
        source.connect(chain.preamp);
        chain.output.connect(ctx.destination);
        source.start();
        return Array.from((await ctx.startRendering()).getChannelData(0));
      }, settings);
    const { centres, presets } = await page.evaluate(() => ({
      centres: window.__player.frequencies,
      presets: window.__player.presets,
    }));
    const probes = [
      20,
      ...centres.flatMap((f, i) => (i + 1 < centres.length ? [f, Math.sqrt(f * centres[i + 1])] : [f])),
      20000,
    ];

    for (const [bands, preamp] of [
      [presets['Рок'], -4],
      [presets['Вокал'], 0],
      [[12, -12, 9, -9, 6, -6, 3, -3, 12, -12], -6],
    ]) {
      const h = await render({ eqEnabled: true, bands, preamp });
      for (const f of probes) {
        const got = responseDb(h, f, 48000);
        const want = referenceDb(f, bands, preamp, centres, 48000);
        assert.ok(
          Math.abs(got - want) < 0.1,
          `bands ${bands} at ${f.toFixed(1)} Hz: ${got.toFixed(3)} dB, formulas ${want.toFixed(3)} dB`,
        );
      }
    }

    const off = await render({ eqEnabled: false, bands: presets['Электроника'], preamp: -9 });
    assert.ok(
      Math.abs(off[0] - 1) < 1e-6 && off.slice(1).every((x) => Math.abs(x) < 1e-6),
      'off: the output is the input',
    );

    const flat = await render({ eqEnabled: true, bands: Array(10).fill(0), preamp: -4 });
    for (const f of probes) assert.ok(Math.abs(responseDb(flat, f, 48000) + 4) < 0.01, `flat at ${f} Hz`);
  });

  it('crossfades on a cosine and a sine at constant power, recorded from the decks', async () => {
    const { page } = browser;
    const a = tracks.byTitle('Harbor Lights');
    const b = tracks.byTitle('Blue Hour');
    const block = 1024;
    // Whole periods per block keep the measured level free of ripple.
    const fa = (10 * rate) / block;
    const fb = (14 * rate) / block;
    unroute.push(
      await serveMedia(
        page,
        '/media/audio/so-01.mp3',
        wav(rate, 20, (t) => 0.25 * Math.sin(2 * Math.PI * fa * t)),
      ),
    );
    unroute.push(
      await serveMedia(
        page,
        '/media/audio/so-11.ogg',
        wav(rate, 20, (t) => 0.25 * Math.sin(2 * Math.PI * fb * t)),
      ),
    );
    await page.evaluate(
      (list) => {
        // A flat equaliser puts the decks on the graph.
        window.__store.setAppState((s) => ({
          settings: { ...s.settings, crossfade: true, eqEnabled: true, bands: Array(10).fill(0), preamp: 0 },
        }));
        window.__player.playTracks(list);
      },
      [a, b],
    );
    await waitPlaying(page, 0);
    await waitFor(
      page,
      () => {
        const s = window.__store.appStore.getState();
        return window.__player.engineState().decks.some((d) => d.key === s.queue[1].key && d.media.readyState >= 3);
      },
      undefined,
      'the next deck to be ready',
    );
    await page.evaluate(() => window.__player.seek(window.__player.audio.duration - 6.5));
    await waitPlaying(page, 1, 4.5, 20_000);
    assert.equal(await page.evaluate(() => window.__sawCrossfade), true);

    const out = windows(await deckRecording(page, 0), block);
    const inc = windows(await deckRecording(page, 1), block);
    assert.ok(out && inc, 'both decks were recorded');
    const incAt = new Map(inc.map(([t, v]) => [t.toFixed(4), v]));
    const pairs = out.filter(([t]) => incAt.has(t.toFixed(4))).map(([t, v]) => [t, v, incAt.get(t.toFixed(4))]);
    const refOut = median(pairs.filter(([, o, i]) => o > 0.01 && i < 1e-4).map(([, o]) => o));
    const refIn = median(pairs.filter(([, o, i]) => o < 1e-4 && i > 0.01).map(([, , i]) => i));
    assert.ok(refOut > 0.01 && refIn > 0.01, `reference levels ${refOut} ${refIn}`);
    // The fade: from the incoming deck's first sound to the outgoing deck's silence.
    const levels = pairs.map(([t, o, i]) => [t, o / refOut, i / refIn]);
    const first = levels.findIndex(([, , i]) => i > 0.02);
    const last = levels.findIndex(([, o], k) => k > first && o < 0.02);
    assert.ok(first >= 0 && last > first, 'the incoming deck rose and the outgoing fell silent');
    const fade = levels.slice(first, last).filter(([, o, i]) => (o > 0.05 && o < 0.95) || (i > 0.05 && i < 0.95));
    assert.ok(fade.length > 100, `a fade of ${fade.length} blocks`);
    for (const [t, o, i] of fade) {
      const powerDb = 10 * Math.log10(o * o + i * i);
      assert.ok(Math.abs(powerDb) <= 1, `summed power ${powerDb.toFixed(2)} dB at ${t.toFixed(3)} s`);
    }
    // Progress read back from each level must grow in a straight line over the fade's length.
    const fit = (points) => {
      const n = points.length;
      const mx = points.reduce((s, [x]) => s + x, 0) / n;
      const my = points.reduce((s, [, y]) => s + y, 0) / n;
      const slope =
        points.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0) / points.reduce((s, [x]) => s + (x - mx) ** 2, 0);
      const worst = Math.max(...points.map(([x, y]) => Math.abs(my + slope * (x - mx) - y)));
      return { seconds: 1 / slope, worst };
    };
    const outgoing = fit(
      fade.filter(([, o]) => o > 0.05 && o < 0.95).map(([t, o]) => [t, (Math.acos(o) * 2) / Math.PI]),
    );
    const incoming = fit(
      fade.filter(([, , i]) => i > 0.05 && i < 0.95).map(([t, , i]) => [t, (Math.asin(i) * 2) / Math.PI]),
    );
    for (const [name, f] of [
      ['outgoing (cosine)', outgoing],
      ['incoming (sine)', incoming],
    ]) {
      assert.ok(f.seconds > 3.6 && f.seconds < 4.3, `${name}: a fade of ${f.seconds.toFixed(2)} s`);
      assert.ok(f.worst < 0.05, `${name}: off the curve by ${f.worst.toFixed(3)}`);
    }
  });

  for (const [name, setUp] of [
    [
      'with repeat "one"',
      async (page) =>
        page.evaluate(() => window.__store.setAppState((s) => ({ settings: { ...s.settings, repeat: 'one' } }))),
    ],
    ['after a seek into the last 4 s', null],
    ['when the next deck is not ready', 'hang'],
  ]) {
    it(`does not crossfade ${name}`, async () => {
      const { page } = browser;
      const a = tracks.byTitle('Harbor Lights');
      const b = tracks.byTitle('Blue Hour');
      const tone = wav(rate, 8, (t) => 0.2 * Math.sin(2 * Math.PI * 500 * t));
      unroute.push(await serveMedia(page, '/media/audio/so-01.mp3', tone));
      if (setUp === 'hang') {
        const hang = () => new Promise(() => undefined);
        const pattern = (url) => url.pathname.endsWith('/media/audio/so-11.ogg');
        await page.route(pattern, hang);
        unroute.push(() => page.unroute(pattern, hang));
      } else {
        unroute.push(await serveMedia(page, '/media/audio/so-11.ogg', tone));
        if (setUp) await setUp(page);
      }
      await page.evaluate(
        (list) => {
          window.__sawCrossfade = false;
          window.__store.setAppState((s) => ({ settings: { ...s.settings, crossfade: true } }));
          window.__player.playTracks(list);
        },
        [a, b],
      );
      await waitPlaying(page, 0);
      if (setUp !== 'hang') {
        await waitFor(
          page,
          () => {
            const s = window.__store.appStore.getState();
            return window.__player.engineState().decks.some((d) => d.key === s.queue[1].key && d.media.readyState >= 3);
          },
          undefined,
          'the next deck to be ready',
        );
      }
      const from = setUp === null ? 3 : 6;
      await page.evaluate((from) => window.__player.seek(window.__player.audio.duration - from), from);
      if (setUp && setUp !== 'hang') {
        // The track ends and starts again.
        await waitFor(page, () => window.__player.audio.currentTime > 7.5, undefined, 'the end of the track');
        await waitFor(
          page,
          () => {
            const s = window.__store.appStore.getState();
            return (
              s.playing &&
              s.activeKey === s.queue[0].key &&
              window.__player.audio.currentTime > 0.2 &&
              window.__player.audio.currentTime < 3
            );
          },
          undefined,
          'the replay',
        );
      } else if (setUp === 'hang') {
        await waitFor(
          page,
          () => {
            const s = window.__store.appStore.getState();
            return s.activeKey === s.queue[1].key;
          },
          undefined,
          'the move to the next entry',
        );
      } else {
        await waitPlaying(page, 1, 0.2);
      }
      assert.equal(await page.evaluate(() => window.__sawCrossfade), false);
    });
  }

  it('starts a track through the graph without losing sound and shows the position heard', async () => {
    const { page } = browser;
    const a = tracks.byTitle('Harbor Lights');
    // A tone over the first 250 ms, then 40 ms beeps at 1, 2, 3 and 4 s.
    const beeps = [1, 2, 3, 4];
    const tone = wav(rate, 6, (t) =>
      t < 0.25 || beeps.some((k) => t >= k && t < k + 0.04) ? 0.5 * Math.sin(2 * Math.PI * 1000 * t) : 0,
    );
    unroute.push(await serveMedia(page, '/media/audio/so-01.mp3', tone));
    await page.evaluate(() => {
      window.__shown.length = 0;
      for (const rows of window.__recordings.values()) rows.length = 0;
    });
    await page.evaluate(
      (list) => {
        window.__store.setAppState((s) => ({
          settings: { ...s.settings, eqEnabled: true, bands: Array(10).fill(0), preamp: 0 },
        }));
        window.__player.playTracks(list);
      },
      [a],
    );
    await waitPlaying(page, 0, 4.5);
    const { rows, shown } = await page.evaluate(() => {
      const s = window.__store.appStore.getState();
      const deck = window.__player.engineState().decks.find((d) => d.key === s.queue[0].key);
      return { rows: window.__recordings.get(deck.output.output), shown: window.__shown };
    });
    // Blocks of 128 frames: find where sound starts and stops.
    const loud = (v) => v > 0.05;
    const onsets = [];
    for (let i = 0; i < rows.length; i += 1) {
      if (loud(rows[i][1]) && (i === 0 || !loud(rows[i - 1][1]))) {
        let j = i;
        while (j < rows.length && loud(rows[j][1])) j += 1;
        onsets.push({ at: rows[i][0], length: (j - i) * (128 / rate) });
      }
    }
    assert.equal(onsets.length, 1 + beeps.length, `heard ${onsets.length} bursts`);
    assert.ok(onsets[0].length > 0.23, `the opening tone lasted ${onsets[0].length.toFixed(3)} s of 0.25 s`);
    // What the page showed when each sound left the graph (its context time plus the output latency).
    const shownAt = (ctxTime) => {
      let best = null;
      for (const [t, position, latency] of shown) {
        if (t + latency <= ctxTime) best = position + (ctxTime - t - latency);
      }
      return best;
    };
    const offsets = [0, ...beeps].map((k, i) => shownAt(onsets[i].at) - k);
    console.log(`shown position minus heard position at the bursts: ${offsets.map((x) => x.toFixed(3)).join(', ')} s`);
    for (const d of offsets.slice(1)) assert.ok(Math.abs(d) < 0.1, `shown ${d.toFixed(3)} s off what is heard`);
  });
});
