// A private PulseAudio server with one null sink, and a recorder of that sink's
// monitor: what the program plays is what the tests hear.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const RATE = 48000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const exitCode = (child) => new Promise((r) => child.on('exit', (code) => r(code)));

export class Pulse {
  static async start() {
    const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-pulse-'));
    const env = { XDG_RUNTIME_DIR: runtime, PULSE_RUNTIME_PATH: runtime, PULSE_SERVER: `unix:${runtime}/native` };
    const full = { ...process.env, ...env };
    const server = spawn(
      'pulseaudio',
      ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--log-target=stderr',
        '-L', `module-native-protocol-unix socket=${runtime}/native auth-anonymous=1`,
        '-L', `module-null-sink sink_name=heard rate=${RATE} channels=1`,
        '-L', 'module-always-sink'],
      { env: full, stdio: ['ignore', 'ignore', 'pipe'] },
    );
    let log = '';
    server.stderr.on('data', (d) => (log += d));
    const pulse = new Pulse(runtime, env, server);
    for (let i = 0; ; i++) {
      if ((await exitCode(spawn('pactl', ['info'], { env: full, stdio: 'ignore' }))) === 0) break;
      if (i > 100 || server.exitCode !== null) {
        pulse.stop();
        throw new Error(`pulseaudio did not start: ${log}`);
      }
      await sleep(100);
    }
    await exitCode(spawn('pactl', ['set-default-sink', 'heard'], { env: full, stdio: 'ignore' }));
    return pulse;
  }

  constructor(runtime, env, server) {
    this.runtime = runtime;
    this.env = env;
    this.server = server;
  }

  // Starts recording; stop() resolves to { samples: Int16Array, startedAt } where
  // startedAt is the wall time (ms) of sample 0, taken from the least delayed chunk.
  record() {
    const rec = spawn('parec', ['-d', 'heard.monitor', '--format=s16le', `--rate=${RATE}`, '--channels=1', '--latency-msec=5', '--raw'], {
      env: { ...process.env, ...this.env },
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

  stop() {
    this.server.kill('SIGTERM');
    fs.rmSync(this.runtime, { recursive: true, force: true });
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
