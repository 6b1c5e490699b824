// The loopback media endpoint against nginx serving the same file.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Driver, freePort } from '../e2e/lib/driver.mjs';
import { MiB, audioFile, nginx, percentile } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-media-bench-'));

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
  const plain = await nginx(root, `daemon off; master_process off; error_log ${root}/nginx.err;
    events {} http { access_log off; types { audio/mpeg audio; } server { listen 127.0.0.1:${nginxPort}; root ${music}; } }`);
  const d = await Driver.start({ env: { XDG_DATA_HOME: data } });
  try {
    // The page may still be loading: retry until it answers.
    const mediaBase = await d.waitFor(
      () => d.execute('return document.readyState === "complete" && window.__ZVK__.mediaBase').catch(() => null),
      { what: 'media base', timeout: 30000 });
    const ours = rangeTimings(`${mediaBase}audio/bench`, size, 60);
    const theirs = rangeTimings(`http://127.0.0.1:${nginxPort}/bench.audio`, size, 60);
    row({ measure: 'media endpoint: first byte of a 1 MiB range, p50', ours: `${ours.firstP50.toFixed(2)} ms`,
      peerName: 'nginx', peer: `${theirs.firstP50.toFixed(2)} ms`, ratio: ours.firstP50 / theirs.firstP50, goal: 1.5 });
    row({ measure: 'media endpoint: throughput of 1 MiB ranges', ours: `${ours.mibPerSecond.toFixed(0)} MiB/s`,
      peerName: 'nginx', peer: `${theirs.mibPerSecond.toFixed(0)} MiB/s`,
      ratio: ours.mibPerSecond / theirs.mibPerSecond, goal: 0.8, direction: 'min' });
  } finally {
    await d.quit();
    plain.kill();
  }
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
