// A recorder of the null sink that scripts/test-env gives every test run: what
// the program plays is what the tests hear.
import { spawn } from 'node:child_process';

export const RATE = 48000;
const SINK = 'heard';
const exitCode = (child) => new Promise((r) => child.on('exit', (code) => r(code)));
const output = (cmd, args) =>
  new Promise((resolve) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('error', () => resolve(null));
    child.on('exit', (code) => resolve(code === 0 ? out : null));
  });

// Why sound cannot be heard here, or false when it can (a test's skip).
export const soundMissing = !process.env.PULSE_SERVER && 'needs the sound server of scripts/test-env';

export class Pulse {
  // The programs the tests start inherit PULSE_SERVER, so they play into the sink.
  static async connect() {
    const sinks = await output('pactl', ['list', 'short', 'sinks']);
    if (sinks === null) throw new Error(`no sound server at ${process.env.PULSE_SERVER}`);
    if (!sinks.split('\n').some((line) => line.split('\t')[1] === SINK)) throw new Error(`the sound server has no sink "${SINK}"`);
    return new Pulse();
  }

  // Starts recording; stop() resolves to { samples: Int16Array, startedAt } where
  // startedAt is the wall time (ms) of sample 0, taken from the least delayed chunk.
  record() {
    const rec = spawn('parec', ['-d', `${SINK}.monitor`, '--format=s16le', `--rate=${RATE}`, '--channels=1', '--latency-msec=5', '--raw'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const chunks = [];
    let received = 0;
    let startedAt = Number.POSITIVE_INFINITY;
    rec.stdout.on('data', (d) => {
      chunks.push(d);
      received += d.length / 2;
      startedAt = Math.min(startedAt, Date.now() - (received / RATE) * 1000);
    });
    return {
      stop: async () => {
        rec.kill('SIGTERM');
        await exitCode(rec);
        const pcm = Buffer.concat(chunks);
        return { samples: new Int16Array(pcm.buffer, pcm.byteOffset, Math.floor(pcm.length / 2)), startedAt };
      },
    };
  }
}

// Onsets of sound louder than `threshold` after at least `gap` seconds below it,
// as wall times (ms), in 2.5 ms windows.
export function onsets({ samples, startedAt }, threshold, gap = 0.05) {
  const win = RATE / 400;
  const found = [];
  let quietSince = Number.NEGATIVE_INFINITY;
  for (let i = 0; i + win <= samples.length; i += win) {
    let peak = 0;
    for (let j = i; j < i + win; j++) peak = Math.max(peak, Math.abs(samples[j]));
    if (peak >= threshold) {
      if (i - quietSince >= gap * RATE) found.push(startedAt + (i / RATE) * 1000);
      quietSince = i + win;
    }
  }
  return found;
}

export function peak({ samples }) {
  let max = 0;
  for (const s of samples) max = Math.max(max, Math.abs(s));
  return max;
}

// When a tone of `freq` Hz first sounds with at least `level` of amplitude (in samples) at or
// after the wall time `from` (ms): the end of the first 200 ms window (Hann, every 10 ms)
// that holds it, as a wall time; null when it never does. Tones 40 Hz away stay below
// a hundredth of their level.
export function toneOnset({ samples, startedAt }, freq, level, from = startedAt) {
  const size = RATE / 5;
  const hop = RATE / 100;
  const coeff = 2 * Math.cos((2 * Math.PI * freq) / RATE);
  const hann = Float64Array.from({ length: size }, (_, n) => 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / (size - 1)));
  for (let i = Math.max(0, Math.floor(((from - startedAt) / 1000) * RATE)); i + size <= samples.length; i += hop) {
    let s1 = 0;
    let s2 = 0;
    for (let n = 0; n < size; n++) {
      const s0 = samples[i + n] * hann[n] + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // The window's coherent gain is a half.
    const amplitude = (2 * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - coeff * s1 * s2))) / (size / 2);
    if (amplitude >= level) return startedAt + ((i + size) / RATE) * 1000;
  }
  return null;
}

// Per 10 ms window of a recording: whether it was heard (a peak of at least `quiet`), and
// the window of a wall time (ms).
export function loudness({ samples, startedAt }, quiet) {
  const win = RATE / 100;
  const heard = [];
  for (let i = 0; i + win <= samples.length; i += win) {
    let top = 0;
    for (let j = i; j < i + win; j++) top = Math.max(top, Math.abs(samples[j]));
    heard.push(top >= quiet);
  }
  return { heard, at: (ms) => Math.floor(((ms - startedAt) / 1000) * 100) };
}

// The longest silence of a `loudness` between `from` and `to` (wall times, ms), in seconds.
export function longestSilence(level, from, to) {
  let longest = 0;
  let run = 0;
  for (let w = Math.max(0, level.at(from)); w < Math.min(level.heard.length, level.at(to)); w++) {
    run = level.heard[w] ? 0 : run + 1;
    longest = Math.max(longest, run);
  }
  return longest / 100;
}
