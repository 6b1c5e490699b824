// Downloads through the program's queue against real clients on the same
// nginx over HTTPS: three parallel files against curl, and an fMP4 HLS stream
// of 100 segments against ffmpeg copying it.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { freePort, repo } from '../e2e/lib/driver.mjs';
import { MiB, audioFile, median, nginx } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';

const build = process.env.BUILD ? path.resolve(repo, process.env.BUILD) : path.join(repo, 'build');
// An AAC stream cut by ffmpeg into fMP4 segments of about two seconds each.
function hlsStream(dir, segments) {
  fs.mkdirSync(dir);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${segments * 2 - 1}`,
    '-c:a', 'aac', '-b:a', '128k', '-f', 'hls', '-hls_time', '2', '-hls_segment_type', 'fmp4',
    '-hls_playlist_type', 'vod', '-hls_segment_filename', path.join(dir, 'seg%03d.m4s'), path.join(dir, 'index.m3u8')]);
  const made = fs.readFileSync(path.join(dir, 'index.m3u8'), 'utf8').split('\n').filter((l) => l.endsWith('.m4s')).length;
  if (made !== segments) throw new Error(`ffmpeg cut ${made} segments, not ${segments}`);
}

// Our time is the queue's own, from the jobs' start to the last file saved:
// the program downloads while it runs, and the helper's start-up (it links
// the whole shell, WebKitGTK included) is no part of a download. The peers'
// times are their whole runs, start-up included.
function queueMs(stdout) {
  const seconds = /seconds=([0-9.]+)/.exec(stdout ?? '');
  return seconds ? Number(seconds[1]) * 1000 : NaN;
}

// curl into partial files, then what the queue does with a finished download:
// each file forced to disk before it takes its name, then the folder.
function curlToDisk(urls, ca, dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir);
  const names = urls.map((u) => path.join(dir, path.basename(new URL(u).pathname)));
  execFileSync('curl', ['-s', '--no-progress-meter', '--parallel', '--cacert', ca, ...urls.flatMap((u, i) => ['-o', `${names[i]}.part`, u])]);
  for (const name of names) {
    const fd = fs.openSync(`${name}.part`, 'r+');
    try {
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(`${name}.part`, name);
  }
  const folder = fs.openSync(dir, 'r');
  try {
    fs.fsyncSync(folder);
  } finally {
    fs.closeSync(folder);
  }
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-downloads-bench-'));

try {
  const tls = path.join(repo, 'build/service/tls');
  const files = path.join(root, 'files');
  fs.mkdirSync(files);
  for (const n of [1, 2, 3]) audioFile(path.join(files, `t${n}.mp3`), 24 * MiB);
  hlsStream(path.join(files, 'hls'), 100);
  const tlsPort = await freePort();
  const secure = await nginx(root, `daemon off; master_process off; error_log ${root}/nginx-tls.err;
    events {} http { access_log off;
      types { audio/mpeg mp3; application/vnd.apple.mpegurl m3u8; audio/mp4 mp4 m4s; }
      server { listen 127.0.0.1:${tlsPort} ssl; ssl_certificate ${tls}/server.pem; ssl_certificate_key ${tls}/server.key; root ${files}; } }`);
  try {
    const urls = [1, 2, 3].map((n) => `https://127.0.0.1:${tlsPort}/t${n}.mp3`);
    const ca = path.join(tls, 'trust.pem');
    // The median of five runs each, ours and the peer's in turns so both see the same load.
    const inTurns = (ourArgs, what, peer) => {
      const ours = [];
      const theirs = [];
      for (let i = 0; i < 5; i++) {
        const run = spawnSync(path.join(build, 'downloads_bench'), ['--ca', ca, ...ourArgs], { encoding: 'utf8' });
        if (run.status !== 0) throw new Error(`downloads_bench (${what}): ${run.signal ?? run.status} ${run.stderr}`);
        ours.push(queueMs(run.stdout));
        const t0 = process.hrtime.bigint();
        peer();
        theirs.push(Number(process.hrtime.bigint() - t0) / 1e6);
      }
      return [median(ours), median(theirs)];
    };
    const [oursMs, curlMs] = inTurns(urls, 'files', () => curlToDisk(urls, ca, path.join(root, 'curl')));
    // Throughput ratio: curl's time over ours.
    row({ measure: 'three parallel 24 MiB downloads, throughput', ours: `${oursMs.toFixed(0)} ms`, peerName: 'curl, each file synced',
      peer: `${curlMs.toFixed(0)} ms`, ratio: curlMs / oursMs, goal: 0.9, direction: 'min',
      note: 'ours: the queue inside the program; curl: its whole run, then each file synced and renamed as the queue does' });

    const hlsUrl = `https://127.0.0.1:${tlsPort}/hls/index.m3u8`;
    const copy = path.join(root, 'copy.mp4');
    const [hlsMs, ffmpegMs] = inTurns([hlsUrl], 'HLS', () =>
      execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-ca_file', ca, '-i', hlsUrl, '-c', 'copy', copy]));
    row({ measure: 'HLS download, fMP4, 100 segments', ours: `${hlsMs.toFixed(0)} ms`, peerName: 'ffmpeg -c copy',
      peer: `${ffmpegMs.toFixed(0)} ms`, ratio: ffmpegMs / hlsMs, goal: 0.8, direction: 'min',
      note: 'ours: the queue inside the program; ffmpeg: its whole run' });
  } finally {
    secure.kill();
  }
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
