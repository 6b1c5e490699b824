// Three parallel downloads through the program's queue against curl fetching
// the same files from the same server over HTTPS.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { freePort, repo } from '../e2e/lib/driver.mjs';
import { MiB, audioFile, nginx } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';

const build = process.env.BUILD ? path.resolve(repo, process.env.BUILD) : path.join(repo, 'build');
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-downloads-bench-'));

try {
  const tls = path.join(repo, 'build/service/tls');
  const files = path.join(root, 'files');
  fs.mkdirSync(files);
  for (const n of [1, 2, 3]) audioFile(path.join(files, `t${n}.mp3`), 24 * MiB);
  const tlsPort = await freePort();
  const secure = await nginx(root, `daemon off; master_process off; error_log ${root}/nginx-tls.err;
    events {} http { access_log off; types { audio/mpeg mp3; }
      server { listen 127.0.0.1:${tlsPort} ssl; ssl_certificate ${tls}/server.pem; ssl_certificate_key ${tls}/server.key; root ${files}; } }`);
  try {
    const urls = [1, 2, 3].map((n) => `https://127.0.0.1:${tlsPort}/t${n}.mp3`);
    const ca = path.join(tls, 'trust.pem');
    const t0 = process.hrtime.bigint();
    const run = spawnSync(path.join(build, 'downloads_bench'), ['--ca', ca, ...urls], { encoding: 'utf8' });
    const oursMs = Number(process.hrtime.bigint() - t0) / 1e6;
    if (run.status !== 0) throw new Error(`downloads_bench: ${run.stderr}`);
    const t1 = process.hrtime.bigint();
    execFileSync('curl', ['-s', '--no-progress-meter', '--parallel', '--cacert', ca, ...urls.flatMap((u) => ['-o', '/dev/null', u])]);
    const curlMs = Number(process.hrtime.bigint() - t1) / 1e6;
    // Throughput ratio: curl's time over ours.
    row({ measure: 'three parallel 24 MiB downloads, throughput', ours: `${oursMs.toFixed(0)} ms`, peerName: 'curl',
      peer: `${curlMs.toFixed(0)} ms`, ratio: curlMs / oursMs, goal: 0.9, direction: 'min' });
  } finally {
    secure.kill();
  }
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
