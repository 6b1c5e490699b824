// The loopback media endpoint against nginx serving the same files: 1 MiB
// ranges of a 48 MiB file, a 100 MB file whole, and the program's memory
// while it serves that file.
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { Driver, freePort } from '../e2e/lib/driver.mjs';
import { pssKiB } from '../e2e/lib/procs.mjs';
import { MiB, audioFile, median, nginx, percentile, sleep } from './lib/peers.mjs';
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

// curl's own figure for fetching the whole file, in MiB/s.
function wholeFile(url, size) {
  const out = execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code} %{time_total} %{size_download}', url])
    .toString().split(' ');
  if (out[0] !== '200' || Number(out[2]) !== size) throw new Error(`${url}: status ${out[0]}, ${out[2]} bytes`);
  return size / MiB / Number(out[1]);
}

// The program WebKitWebDriver started for this run (not another bench's).
function programPid(driver) {
  const out = execFileSync('ps', ['-o', 'pid=', '--ppid', String(driver.proc.pid)]).toString().trim();
  return Number(out.split(/\s+/)[0]);
}

// The most PSS the process reaches while `work` runs, sampled every 20 ms.
async function peakPss(pid, work) {
  let peak = pssKiB(pid);
  let running = true;
  const sampler = (async () => {
    while (running) {
      peak = Math.max(peak, pssKiB(pid));
      await sleep(20);
    }
  })();
  try {
    await work();
  } finally {
    running = false;
    await sampler;
  }
  return Math.max(peak, pssKiB(pid));
}

try {
  const size = 48 * MiB;
  const largeSize = 100 * 1000 * 1000;
  const data = path.join(root, 'data');
  const music = path.join(data, 'ru.t7wen.zvk.desktop', 'music');
  fs.mkdirSync(music, { recursive: true });
  audioFile(path.join(music, 'bench.audio'), size);
  audioFile(path.join(music, 'large.audio'), largeSize);
  const track = (id, bytes) => ({ bytes, downloadedAt: '2026-01-01T00:00:00Z', file: `${id}.audio`, id, localId: id,
    mime: 'audio/mpeg', title: id });
  fs.writeFileSync(path.join(data, 'ru.t7wen.zvk.desktop', 'downloads.json'), JSON.stringify({
    jobs: [], tracks: [track('bench', size), track('large', largeSize)],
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
    // Profiled (perf, cpu-clock on the endpoint's thread): per 1 MiB request
    // the kernel's file and socket copies cost what nginx's do; the rest is
    // libsoup's own work per connection and request.
    const firstRatio = ours.firstP50 / theirs.firstP50;
    row({ measure: 'media endpoint: first byte of a 1 MiB range, p50', ours: `${ours.firstP50.toFixed(2)} ms`,
      peerName: 'nginx', peer: `${theirs.firstP50.toFixed(2)} ms`, ratio: firstRatio, goal: 1.5,
      note: firstRatio > 1.5 ? 'per-request CPU of libsoup (connection, message, headers), per perf' : '' });
    const rangeRatio = ours.mibPerSecond / theirs.mibPerSecond;
    row({ measure: 'media endpoint: throughput of 1 MiB ranges', ours: `${ours.mibPerSecond.toFixed(0)} MiB/s`,
      peerName: 'nginx', peer: `${theirs.mibPerSecond.toFixed(0)} MiB/s`, ratio: rangeRatio, goal: 0.8,
      direction: 'min', note: rangeRatio < 0.8 ? 'per-request CPU of libsoup (connection, message, headers), per perf' : '' });

    // The whole 100 MB file, taking turns with nginx so both see the same load.
    const oursWhole = [];
    const theirsWhole = [];
    for (let i = 0; i < 7; i++) {
      oursWhole.push(wholeFile(`${mediaBase}audio/large`, largeSize));
      theirsWhole.push(wholeFile(`http://127.0.0.1:${nginxPort}/large.audio`, largeSize));
    }
    const oursMiBs = median(oursWhole);
    const theirsMiBs = median(theirsWhole);
    row({ measure: 'media endpoint: throughput of a 100 MB file whole (median of 7)',
      ours: `${oursMiBs.toFixed(0)} MiB/s`, peerName: 'nginx', peer: `${theirsMiBs.toFixed(0)} MiB/s`,
      ratio: oursMiBs / theirsMiBs, goal: 0.8, direction: 'min' });

    // The program's own PSS around five whole fetches of the file: what it
    // keeps after them and the most it holds during them, against the file.
    const pid = programPid(d);
    await sleep(1000);
    const before = pssKiB(pid);
    const peak = await peakPss(pid, async () => {
      for (let i = 0; i < 5; i++) {
        await promisify(execFile)('curl', ['-s', '-o', '/dev/null', `${mediaBase}audio/large`]);
        await sleep(50);
      }
    });
    await sleep(1000);
    const after = pssKiB(pid);
    const fileMiB = largeSize / MiB;
    const grownMiB = Math.max(peak - before, after - before) / 1024;
    row({ measure: 'media endpoint: program PSS growth serving a 100 MB file 5×',
      ours: `${grownMiB.toFixed(1)} MiB (peak +${((peak - before) / 1024).toFixed(1)}, after +${((after - before) / 1024).toFixed(1)})`,
      peerName: 'file size', peer: `${fileMiB.toFixed(0)} MiB`, ratio: grownMiB / fileMiB, goal: 0.05 });
  } finally {
    await d.quit();
    plain.kill();
  }
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
