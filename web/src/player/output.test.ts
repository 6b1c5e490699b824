import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyEqualiser,
  approachLevel,
  DeckOutput,
  frequencies,
  NORMALIZER_UNAVAILABLE,
  outputLevel,
  presets,
  soundSender,
  soundSettings,
} from './output';
import { defaultSettings } from '../store';

// A minimal stand-in of the Web Audio objects DeckOutput touches, recording gain changes.
class FakeParam {
  value = 1;
  events: Array<[string, number, number?]> = [];
  cancelScheduledValues(t: number) {
    this.events.push(['cancel', t]);
  }
  setValueAtTime(v: number, t: number) {
    this.value = v;
    this.events.push(['set', v, t]);
  }
  setTargetAtTime(v: number, _t: number, tau: number) {
    this.events.push(['target', v, tau]);
  }
}
class FakeNode {
  connected: FakeNode[] = [];
  gain = new FakeParam();
  frequency = new FakeParam();
  Q = new FakeParam();
  type = '';
  connect(n: FakeNode) {
    this.connected.push(n);
  }
  disconnect() {
    this.connected = [];
  }
}
let workletAnswer: Promise<void>;
class FakeContext {
  state = 'running';
  currentTime = 12.5;
  destination = new FakeNode();
  audioWorklet = { addModule: () => workletAnswer };
  createMediaElementSource = () => new FakeNode();
  createGain = () => new FakeNode();
  createBiquadFilter = () => new FakeNode();
  resume = async () => undefined;
}

const media = () => ({ volume: 1 }) as unknown as HTMLMediaElement;

describe('output level', () => {
  it.each([
    [0.65, 0.35, 1, 0.2275],
    [0.65, 0.35, 0.5, 0.11375],
    [0.65, 1, 1, 0.65],
    [1.5, 1, 1, 1],
    [0.5, 1, -1, 0],
    [Number.NaN, 1, 1, 0],
  ])('volume %s × range %s × ramp %s', (volume, volumeGain, ramp, want) => {
    expect(outputLevel({ volume, volumeGain }, ramp)).toBeCloseTo(want, 10);
  });
});

describe('approaching a level', () => {
  it.each([
    // from, target, seconds, expected
    [1, 0, 0, 0], // silence at once
    [0.2, 0.8, 0, 0.2],
    [0.2, 0.8, 0.01, 0.8 - 0.6 / Math.E], // one time constant: 63 % of the way
    [0.8, 0.2, 0.02, 0.2 + 0.6 / Math.E ** 2],
    [0.2, 0.8, 0.1, 0.8], // close enough is there
    [Number.NaN, 0.5, 0, 0.5],
  ])('from %s to %s after %s s', (from, target, seconds, want) => {
    expect(approachLevel(from, target, seconds)).toBeCloseTo(want, 10);
  });
});

describe('equaliser settings', () => {
  const chain = () => ({
    preamp: new FakeNode() as unknown as GainNode,
    filters: frequencies.map(() => new FakeNode()) as unknown as BiquadFilterNode[],
  });
  it('is neutral when switched off, whatever bands, preset and preamp hold', () => {
    const c = chain();
    applyEqualiser(c, { eqEnabled: false, bands: presets['Рок'], preamp: -9 });
    expect(c.filters.map((f) => f.gain.value)).toEqual(Array(10).fill(0));
    expect(c.preamp.gain.value).toBe(1);
  });
  it('takes the bands and the preamp in dB when on; a missing band is 0', () => {
    const c = chain();
    applyEqualiser(c, { eqEnabled: true, bands: [6, 5, 4], preamp: -4 });
    expect(c.filters.map((f) => f.gain.value)).toEqual([6, 5, 4, 0, 0, 0, 0, 0, 0, 0]);
    expect(c.preamp.gain.value).toBeCloseTo(0.631, 3);
  });
  it('has ten bands and the six presets', () => {
    expect(frequencies).toEqual([31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]);
    expect(Object.keys(presets)).toEqual(['Ровный', 'Больше баса', 'Вокал', 'Рок', 'Электроника', 'Мягкий']);
    for (const gains of Object.values(presets)) expect(gains).toHaveLength(10);
  });
});

describe('DeckOutput', () => {
  const g = globalThis as Record<string, unknown>;
  beforeEach(() => {
    g.AudioContext = FakeContext;
    g.document = { baseURI: 'https://app.test/' };
    workletAnswer = Promise.reject(new Error('no worklet'));
    workletAnswer.catch(() => undefined);
  });
  afterEach(() => {
    delete g.AudioContext;
    delete g.document;
  });

  // The element's volume every millisecond for `ms` milliseconds.
  const follow = (m: HTMLMediaElement, ms: number) =>
    Array.from({ length: ms }, () => {
      vi.advanceTimersByTime(1);
      return m.volume;
    });

  it('sets only the element volume for a DRM deck, moving it smoothly', () => {
    vi.useFakeTimers();
    try {
      const m = media();
      const out = new DeckOutput(m, true, () => undefined);
      out.apply({ ...defaultSettings, volume: 0.65, volumeGain: 0.35 });
      expect(m.volume).toBeCloseTo(0.2275, 10);
      out.setRamp(0.5);
      const path = follow(m, 100);
      expect(path.at(-1)).toBeCloseTo(0.11375, 10);
      expect(path.filter((v) => v > 0.1138 && v < 0.2275).length).toBeGreaterThan(5);
    } finally {
      vi.useRealTimers();
    }
  });

  it('outside the graph: the first level and muting at once, other changes with a 10 ms time constant in small steps', () => {
    vi.useFakeTimers();
    try {
      const m = media();
      const out = new DeckOutput(m, false, () => undefined);
      out.apply({ ...defaultSettings, volume: 0.2 });
      expect(m.volume).toBe(0.2);
      // A volume change.
      out.apply({ ...defaultSettings, volume: 0.8 });
      expect(m.volume).toBe(0.2);
      const rise = follow(m, 100);
      expect(rise.at(-1)).toBe(0.8);
      const at10 = rise[9];
      expect(at10).toBeGreaterThan(0.8 - 0.6 / Math.E - 0.06);
      expect(at10).toBeLessThan(0.8 - 0.6 / Math.E + 0.06);
      // No step larger than a tenth of the change: the crossfade's 50 ms ticks and the
      // volume slider no longer jump.
      const steps = rise.map((v, i) => Math.abs(v - (i ? rise[i - 1] : 0.2)));
      expect(Math.max(...steps)).toBeLessThan(0.6 * 0.4);
      expect(rise.every((v, i) => v >= (i ? rise[i - 1] : 0.2))).toBe(true);
      // Mute, and back.
      out.apply({ ...defaultSettings, volume: 0 });
      expect(m.volume).toBe(0);
      out.apply({ ...defaultSettings, volume: 0.8 });
      expect(m.volume).toBe(0);
      const unmute = follow(m, 100);
      expect(unmute[0]).toBeLessThan(0.8 * 0.4);
      expect(unmute.at(-1)).toBe(0.8);
      // A crossfade ramp moves the level the same way.
      out.setRamp(0.5);
      expect(follow(m, 3)[2]).toBeGreaterThan(0.4);
      expect(follow(m, 100).at(-1)).toBe(0.4);
    } finally {
      vi.useRealTimers();
    }
  });

  it('builds the graph mid-track with its gain at the level heard, not at full', async () => {
    const m = media();
    const out = new DeckOutput(m, false, () => undefined);
    out.apply({ ...defaultSettings, volume: 0.3 });
    await out.initialize();
    expect(m.volume).toBe(0.3);
    out.apply({ ...defaultSettings, volume: 0.3, eqEnabled: true });
    expect(out.routed).toBe(true);
    const gain = (out.output as unknown as FakeNode).gain;
    expect(gain.value).toBe(0.3);
    expect(gain.events.at(-1)).toEqual(['target', 0.3, 0.01]);
    expect(m.volume).toBe(1);
  });

  it('mutes at once and approaches other levels with a 10 ms time constant', async () => {
    const m = media();
    const notices: string[] = [];
    const out = new DeckOutput(m, false, (t) => notices.push(t));
    out.apply({ ...defaultSettings, eqEnabled: true });
    await out.initialize();
    expect(m.volume).toBe(1);
    const gain = (out.output as unknown as FakeNode).gain;
    out.setRamp(0);
    expect(gain.events.at(-2)).toEqual(['cancel', 12.5]);
    expect(gain.events.at(-1)).toEqual(['set', 0, 12.5]);
    out.setRamp(1);
    expect(gain.events.at(-1)).toEqual(['target', 0.65, 0.01]);
    await new Promise((r) => setTimeout(r, 0));
    expect(notices).toEqual([]); // the normaliser is off: its failed load is not worth a word
  });

  it('leaves the element out of Web Audio until the equaliser or the normaliser is wanted', async () => {
    const m = media();
    const out = new DeckOutput(m, false, () => undefined);
    out.apply({ ...defaultSettings, volume: 0.5 });
    await out.initialize();
    expect(out.routed).toBe(false);
    expect(m.volume).toBe(0.5);
    out.setRamp(0.5);
    await new Promise((r) => setTimeout(r, 150));
    expect(m.volume).toBe(0.25);
    out.apply({ ...defaultSettings, volume: 0.5, eqEnabled: true, bands: presets['Рок'] });
    expect(out.routed).toBe(true);
    expect(m.volume).toBe(1);
    expect(out.filters.map((f) => f.gain.value)).toEqual(presets['Рок']);
    expect((out.output as unknown as FakeNode).gain.events.at(-1)).toEqual(['target', 0.25, 0.01]);
    // Switching both off later keeps the graph, neutral.
    out.apply({ ...defaultSettings, volume: 0.5 });
    expect(out.routed).toBe(true);
    expect(out.filters.every((f) => f.gain.value === 0)).toBe(true);
  });

  it('a sounding element takes the graph at once, with the settings asked for', async () => {
    const m = Object.assign(new EventTarget(), {
      volume: 1,
      paused: false,
      ended: false,
    }) as unknown as HTMLMediaElement;
    const out = new DeckOutput(m, false, () => undefined);
    out.apply({ ...defaultSettings, volume: 0.5 });
    await out.initialize();
    out.apply({ ...defaultSettings, volume: 0.5, eqEnabled: true, bands: presets['Рок'] });
    expect(out.routed).toBe(true);
    expect(out.filters.map((f) => f.gain.value)).toEqual(presets['Рок']);
  });

  it('in the desktop shell leaves every element out of Web Audio: the element carries the level', async () => {
    const m = media();
    const out = new DeckOutput(m, false, () => undefined, false);
    out.apply({ ...defaultSettings, volume: 0.5, eqEnabled: true, autoVolume: true, bands: presets['Рок'] });
    await out.initialize();
    out.apply({ ...defaultSettings, volume: 0.4, eqEnabled: true, autoVolume: true, bands: presets['Вокал'] });
    expect(out.routed).toBe(false);
    expect(out.normalizer).toBeNull();
    await new Promise((r) => setTimeout(r, 150));
    expect(m.volume).toBe(0.4);
  });

  it('reports a failed normaliser load only when the listener has it on', async () => {
    const notices: string[] = [];
    const out = new DeckOutput(media(), false, (t) => notices.push(t));
    out.apply({ ...defaultSettings, autoVolume: true });
    await out.initialize();
    await new Promise((r) => setTimeout(r, 0));
    expect(notices).toEqual([NORMALIZER_UNAVAILABLE]);
  });
});

describe("the shell's sound settings", () => {
  it.each([
    [
      'as set',
      { eqEnabled: true, bands: presets['Рок'], preamp: -4, autoVolume: true },
      { eqEnabled: true, bands: presets['Рок'], preamp: -4, autoVolume: true },
    ],
    ['defaults', defaultSettings, { eqEnabled: false, bands: Array(10).fill(0), preamp: -4, autoVolume: false }],
    [
      'out of range, missing or not numbers',
      { eqEnabled: 'yes', bands: [30, -30, NaN, '3', null], preamp: 6, autoVolume: 1 },
      { eqEnabled: false, bands: [12, -12, 0, 3, 0, 0, 0, 0, 0, 0], preamp: 0, autoVolume: false },
    ],
    [
      'no bands, a preamp too low',
      { eqEnabled: true, bands: undefined, preamp: -40, autoVolume: false },
      { eqEnabled: true, bands: Array(10).fill(0), preamp: -12, autoVolume: false },
    ],
  ])('%s', (_name, settings, expected) => {
    expect(soundSettings(settings as never)).toEqual(expected);
  });

  it('go to the shell when they change, again after a failed send, not for the volume', async () => {
    const sent: unknown[] = [];
    let fail = false;
    const send = soundSender(async (settings) => {
      sent.push(settings);
      if (fail) throw new Error('no shell');
    });
    send(defaultSettings);
    send({ ...defaultSettings, volume: 0.2, volumeGain: 0.35 });
    send({ ...defaultSettings, eqEnabled: true });
    expect(sent).toHaveLength(2);
    fail = true;
    send({ ...defaultSettings, eqEnabled: true, bands: presets['Вокал'] });
    await Promise.resolve();
    fail = false;
    send({ ...defaultSettings, eqEnabled: true, bands: presets['Вокал'] });
    expect(sent).toHaveLength(4);
    expect(sent.at(-1)).toEqual(soundSettings({ ...defaultSettings, eqEnabled: true, bands: presets['Вокал'] }));
  });
});
