// The loudness normaliser's signal code, run in Node on generated square waves.
import { describe, expect, it } from 'vitest';

interface NormalizerLike {
  delay: number;
  enabled: boolean;
  mix: number;
  targetDb: number;
  gainDb: number;
  power: number;
  limiter: number;
  message(data: unknown): void;
  process(input: Float32Array[] | undefined, output: Float32Array[]): void;
}

const workletPath = new URL('../../public/normalizer-worklet.js', import.meta.url).href;
const { Normalizer } = (await import(/* @vite-ignore */ workletPath)) as {
  Normalizer: new (rate: number) => NormalizerLike;
};

const RATE = 48_000;
const BLOCK = 128;
const CEILING = 0.89125;
const db = (x: number) => 20 * Math.log10(x);

/** Feeds `seconds` of a two-channel square wave of the given RMS level; answers the output. */
function run(n: NormalizerLike, seconds: number, levelDb: number, keep = false): Float32Array {
  const amplitude = 10 ** (levelDb / 20); // a square wave's RMS is its amplitude
  const frames = Math.round(seconds * RATE);
  const kept = keep ? new Float32Array(frames) : new Float32Array(0);
  const input = [new Float32Array(BLOCK), new Float32Array(BLOCK)];
  const output = [new Float32Array(BLOCK), new Float32Array(BLOCK)];
  for (let done = 0; done < frames; done += BLOCK) {
    for (let i = 0; i < BLOCK; i += 1) {
      const v = Math.floor((done + i) / 48) % 2 ? -amplitude : amplitude; // 500 Hz
      input[0][i] = v;
      input[1][i] = v;
    }
    n.process(input, output);
    if (keep) kept.set(output[0].subarray(0, Math.min(BLOCK, frames - done)), done);
  }
  return kept;
}

function rmsDb(samples: Float32Array): number {
  let sum = 0;
  for (const s of samples) sum += s * s;
  return 10 * Math.log10(sum / samples.length);
}

function enabled(): NormalizerLike {
  const n = new Normalizer(RATE);
  n.message({ type: 'enabled', value: true });
  return n;
}

describe('loudness normaliser', () => {
  it('lifts a −30 dBFS input to −20 dBFS with the 8 s recovery', () => {
    const n = enabled();
    run(n, 0.5 + 8, -30);
    expect(n.targetDb).toBeCloseTo(10, 1);
    // one time constant after the correction is known: 1 − 1/e of the way
    expect(n.gainDb).toBeGreaterThan(10 * (1 - Math.exp(-1)) - 0.3);
    expect(n.gainDb).toBeLessThan(10 * (1 - Math.exp(-1)) + 0.3);
    const tail = run(n, 40, -30, true);
    expect(rmsDb(tail.subarray(tail.length - RATE / 10))).toBeCloseTo(-20, 0);
    expect(Math.abs(rmsDb(tail.subarray(tail.length - RATE / 10)) + 20)).toBeLessThan(0.1);
  });

  it('brings a −5 dBFS input down to −20 dBFS with the 0.3 s attack', () => {
    const n = enabled();
    run(n, 0.5 + 0.3, -5);
    expect(n.targetDb).toBeCloseTo(-15, 1);
    expect(n.gainDb).toBeLessThan(-15 * (1 - Math.exp(-1)) + 0.8);
    expect(n.gainDb).toBeGreaterThan(-15 * (1 - Math.exp(-1)) - 0.8);
    const tail = run(n, 3, -5, true);
    expect(Math.abs(rmsDb(tail.subarray(tail.length - RATE / 10)) + 20)).toBeLessThan(0.1);
  });

  it('does nothing before half a second of audio has been heard', () => {
    const n = enabled();
    run(n, 0.45, -30);
    expect(n.targetDb).toBe(0);
    expect(n.gainDb).toBe(0);
  });

  it('clamps the correction to −24..+12 dB', () => {
    const quiet = enabled();
    run(quiet, 1, -45);
    expect(quiet.targetDb).toBe(12);
    const loud = enabled();
    run(loud, 1, 6);
    expect(loud.targetDb).toBe(-24);
  });

  it('freezes on silence below −50 dBFS and on windows 20 dB under the running level', () => {
    const n = enabled();
    run(n, 20, -30);
    const { targetDb, gainDb, power } = n;
    run(n, 10, -60);
    expect(n.targetDb).toBe(targetDb);
    expect(n.power).toBe(power);
    expect(n.gainDb).toBe(gainDb); // no upward pull in silence
    run(n, 10, -30 - 21); // above the absolute gate, 21 dB under the running level
    expect(n.targetDb).toBe(targetDb);
    expect(n.power).toBe(power);
  });

  it('ignores a change of the wanted correction of 1 dB or less', () => {
    const n = enabled();
    run(n, 20, -30);
    expect(n.targetDb).toBeCloseTo(10, 1);
    run(n, 30, -30.8);
    expect(n.targetDb).toBeCloseTo(10, 1);
    run(n, 30, -31.6);
    expect(n.targetDb).toBeGreaterThan(11);
  });

  it('never lets a sample above −1 dBFS while fully on', () => {
    const n = enabled();
    const input = [new Float32Array(BLOCK), new Float32Array(BLOCK)];
    const output = [new Float32Array(BLOCK), new Float32Array(BLOCK)];
    let seed = 1;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31) * 2 - 1;
    let peak = 0;
    for (let block = 0; block < 3 * (RATE / BLOCK); block += 1) {
      for (let i = 0; i < BLOCK; i += 1) {
        // loud noise with sudden spikes up to +12 dBFS
        const spike = (block * BLOCK + i) % 4801 === 0 ? 4 : 1;
        input[0][i] = random() * spike;
        input[1][i] = random() * 0.5;
      }
      n.process(input, output);
      if (block * BLOCK > RATE * 0.03) for (const ch of output) for (const s of ch) peak = Math.max(peak, Math.abs(s));
    }
    expect(peak).toBeLessThanOrEqual(CEILING + 1e-6);
  });

  it('turns a single full-scale sample into −1 dBFS five milliseconds later, without overshoot', () => {
    const n = enabled();
    run(n, 0.1, -100); // silence: the mix fades in, the correction stays at 0 dB
    expect(n.mix).toBe(1);
    const frames = 1024;
    const input = [new Float32Array(frames), new Float32Array(frames)];
    input[0][100] = 1;
    input[1][100] = 1;
    const output = [new Float32Array(frames), new Float32Array(frames)];
    n.process(input, output);
    expect(n.delay).toBe(240);
    expect(output[0][100 + 240]).toBeCloseTo(CEILING, 6);
    expect(Math.max(...output[0].map(Math.abs))).toBeCloseTo(CEILING, 6);
  });

  it.each([48_000, 44_100, 96_000])('is a pure delay of 5 ms when disabled (%i Hz)', (rate) => {
    const n = new Normalizer(rate);
    const delay = Math.ceil(rate * 0.005);
    expect(n.delay).toBe(delay);
    const frames = 4096;
    const input = [new Float32Array(frames), new Float32Array(frames)];
    for (let i = 0; i < frames; i += 1) {
      input[0][i] = Math.sin(i * 0.37) * 0.99;
      input[1][i] = i % 7 === 0 ? 1.5 : -0.25; // over full scale: still untouched
    }
    const output = [new Float32Array(frames), new Float32Array(frames)];
    n.process(input, output);
    for (let ch = 0; ch < 2; ch += 1) {
      for (let i = 0; i < delay; i += 1) expect(output[ch][i]).toBe(0);
      for (let i = delay; i < frames; i += 1) expect(output[ch][i]).toBe(input[ch][i - delay]);
    }
  });

  it('fades its correction out over 20 ms when disabled', () => {
    const n = enabled();
    run(n, 5, -5);
    expect(n.gainDb).toBeLessThan(-14);
    n.message({ type: 'enabled', value: false });
    const out = run(n, 0.1, -5, true);
    const dry = db(10 ** (-5 / 20));
    // at 10 ms the fade is half way, after 20 ms and the 5 ms delay the signal is dry
    expect(Math.abs(out[Math.round(RATE * 0.03)]) - 10 ** (-5 / 20)).toBeCloseTo(0, 5);
    expect(db(Math.abs(out[Math.round(RATE * 0.012)]))).toBeLessThan(dry - 3);
  });

  it('resets measurement but keeps its delay line when switched on again', () => {
    const n = enabled();
    run(n, 5, -5);
    n.message({ type: 'enabled', value: false });
    n.message({ type: 'enabled', value: true });
    expect([n.targetDb, n.gainDb, n.power]).toEqual([0, 0, 0]);
    n.message({ type: 'reset' });
    expect(n.limiter).toBe(1);
  });

  it('takes channel 0 for a missing channel, silence for a missing input, 0 for non-finite samples', () => {
    const n = new Normalizer(RATE);
    const frames = 512;
    const mono = new Float32Array(frames).fill(0.5);
    mono[100] = Number.NaN;
    const output = [new Float32Array(frames), new Float32Array(frames)];
    n.process([mono], output);
    expect(output[1][240]).toBe(0.5);
    expect(output[0][340]).toBe(0);
    expect(output[1][340]).toBe(0);
    expect(output[0][341]).toBe(0.5);
    n.process(undefined, output);
    expect(output[0][200]).toBe(0.5); // the delay line still drains
    expect(output[0][300]).toBe(0);
  });
});
