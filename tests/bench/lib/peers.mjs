// Small tools the benches share: statistics, test files and an nginx peer.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export const MiB = 1024 * 1024;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

export const median = (values) => percentile(values, 50);

// Random bytes that start like an MP3, so the program takes them for audio.
export function audioFile(file, size) {
  const body = crypto.randomBytes(size);
  Buffer.from('ID3').copy(body);
  fs.writeFileSync(file, body);
}

// An nginx in the foreground under `root`, with the given configuration.
export async function nginx(root, conf) {
  const file = path.join(root, `nginx-${Math.random().toString(16).slice(2)}.conf`);
  fs.writeFileSync(file, conf);
  const proc = spawn('nginx', ['-c', file, '-p', root], { stdio: 'ignore' });
  await sleep(500);
  return proc;
}
