// The loopback media endpoint against nginx serving the same file, and three
// parallel downloads through the program's queue against curl fetching the
// same files from the same server. Printed as ratios.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Driver, freePort, repo } from '../e2e/lib/driver.mjs';

const build = process.env.BUILD ? path.resolve(repo, process.env.BUILD) : path.join(repo, 'build');
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-media-bench-'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MiB = 1024 * 1024;

function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

function audioFile(file, size) {
  const body = crypto.randomBytes(size);
  Buffer.from('ID3').copy(body);
  fs.writeFileSync(file, body);
}

async function nginx(conf) {
  const file = path.join(root, `nginx-${Math.random().toString(16).slice(2)}.conf`);
  fs.writeFileSync(file, conf);
  const proc = spawn('nginx', ['-c', file, '-p', root], { stdio: 'ignore' });
  await sleep(500);
  return proc;
}

// curl's own timings for `count` 1 MiB ranges at random offsets.
function rangeTimings(url, size, count) {
  const first = [];
  let bytes = 0;
  let seconds = 0;
  for (let i = 0; i < count; i++) {
    const start = Math.floor(Math.random() * (size - MiB));
    const out = execFileSync('curl', ['-s', '-o', '/dev/null', '-r', `${start}-${start + MiB - 1}`,
      '-w', '%{http_code} %{time_starttransfer} %{time_total} %{size_download}', url]).toString().split(' ');
    if (out[0] !== '206') throw new Error(`${url}: status ${out[0]}`);
    first.push(Number(out[1]) * 1000);
    seconds += Number(out[2]);
    bytes += Number(out[3]);
  }
  return { firstP50: percentile(first, 50), mibPerSecond: bytes / MiB / seconds };
}

try {
  // 1. Range requests: the program's loopback endpoint and nginx, same file.
  const size = 48 * MiB;
  const data = path.join(root, 'data');
  const music = path.join(data, 'ru.t7wen.zvk.desktop', 'music');
  fs.mkdirSync(music, { recursive: true });
  audioFile(path.join(music, 'bench.audio'), size);
  fs.writeFileSync(path.join(data, 'ru.t7wen.zvk.desktop', 'downloads.json'), JSON.stringify({
    jobs: [],
    tracks: [{ bytes: size, downloadedAt: '2026-01-01T00:00:00Z', file: 'bench.audio', id: 'bench', localId: 'bench',
      mime: 'audio/mpeg', title: 'Bench' }],
  }));
  const nginxPort = await freePort();
  const plain = await nginx(`daemon off; master_process off; error_log ${root}/nginx.err;
    events {} http { access_log off; types { audio/mpeg audio; } server { listen 127.0.0.1:${nginxPort}; root ${music}; } }`);
  const d = await Driver.start({ env: { XDG_DATA_HOME: data } });
  try {
    // The page may still be loading: retry until it answers.
    const mediaBase = await d.waitFor(
      () => d.execute('return document.readyState === "complete" && window.__ZVK__.mediaBase').catch(() => null),
      { what: 'media base', timeout: 30000 });
    const ours = rangeTimings(`${mediaBase}audio/bench`, size, 60);
    const theirs = rangeTimings(`http://127.0.0.1:${nginxPort}/bench.audio`, size, 60);
    console.log(`media endpoint, 1 MiB ranges: first byte p50 ${ours.firstP50.toFixed(2)} ms vs nginx ${theirs.firstP50.toFixed(2)} ms (ratio ${(ours.firstP50 / theirs.firstP50).toFixed(2)}); throughput ${ours.mibPerSecond.toFixed(0)} MiB/s vs nginx ${theirs.mibPerSecond.toFixed(0)} MiB/s (ratio ${(ours.mibPerSecond / theirs.mibPerSecond).toFixed(2)})`);
  } finally {
    await d.quit();
    plain.kill();
  }

  // 2. Three parallel downloads: the program's queue against curl, over HTTPS.
  const tls = path.join(repo, 'build/service/tls');
  const files = path.join(root, 'files');
  fs.mkdirSync(files);
  for (const n of [1, 2, 3]) audioFile(path.join(files, `t${n}.mp3`), 24 * MiB);
  const tlsPort = await freePort();
  const secure = await nginx(`daemon off; master_process off; error_log ${root}/nginx-tls.err;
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
    console.log(`three parallel 24 MiB downloads: ZVK queue ${oursMs.toFixed(0)} ms vs curl ${curlMs.toFixed(0)} ms (ratio ${(oursMs / curlMs).toFixed(2)})`);
  } finally {
    secure.kill();
  }
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
