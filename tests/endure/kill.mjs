// The kill campaign of the downloads store and of downloads in flight. Each run
// starts the program's downloads (tests/helpers/downloads_endure) in a fresh
// data folder against nginx over HTTPS on loopback, serving the stand-in's real
// media at a limited rate; a seeded run of add, cancel and remove commands
// keeps three downloads going while the process is killed (SIGKILL) at a
// random moment or right after a random one of its file operations (renames
// and removals, where a random moment seldom lands). Then, and after every
// restart:
//   - downloads.json parses and is one of the versions the program installed
//     (the helper journals each before the rename);
// and once a restart has run every job to its end (one in three restarts is
// itself killed first):
//   - no job of the store found after the kill is lost: each is still there,
//     each one queued or downloading then is saved now;
//   - every stored track's audio and artwork are byte for byte what was served (an HLS stream
//     of MP3 segments: its frames, stored as one stream);
//   - no ".part" or ".tmp" file is left.
// A whole file in the music folder that no stored track names is counted apart,
// not as a loss: a kill between a removal's save and its deletions leaves one,
// and the start keeps such files, as a store that was lost may have named them.
// Usage: node tests/endure/kill.mjs [RUNS]; prints the count of runs with nothing lost.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort, repo } from '../e2e/lib/driver.mjs';

const build = process.env.BUILD ? path.resolve(repo, process.env.BUILD) : path.join(repo, 'build');
const media = path.join(repo, 'build/service/media');
const tls = path.join(repo, 'build/service/tls');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Records of the helper's journal; a record cut short by a kill is left out.
export function readJournal(file) {
  const states = new Set();
  if (!fs.existsSync(file)) return states;
  const bytes = fs.readFileSync(file);
  let at = 0;
  for (;;) {
    const newline = bytes.indexOf(10, at);
    if (newline < 0) break;
    const length = Number(bytes.subarray(at, newline).toString('latin1'));
    const end = newline + 1 + length;
    if (!Number.isInteger(length) || end + 1 > bytes.length) break;
    states.add(bytes.subarray(newline + 1, end).toString('latin1'));
    at = end + 1;
  }
  return states;
}

const id3Size = (b, at) =>
  b.length >= at + 10 && b.toString('latin1', at, at + 3) === 'ID3'
    ? 10 + (((b[at + 6] & 0x7f) << 21) | ((b[at + 7] & 0x7f) << 14) | ((b[at + 8] & 0x7f) << 7) | (b[at + 9] & 0x7f)) + (b[at + 5] & 0x10 ? 10 : 0)
    : 0;
const isMpeg = (b) => id3Size(b, 0) > 0 || (b[0] === 0xff && (b[1] & 0xe0) === 0xe0);
const KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const RATES = [44100, 48000, 32000];

// The audio frames of MPEG-1 layer III bytes (what the stand-in's encoder writes): past the
// leading ID3v2 tags and past the first frame when it is an index frame ("Xing" or "Info").
function mpegFrames(b) {
  let at = 0;
  for (let tag; (tag = id3Size(b, at)); ) at += tag;
  const size = Math.floor((144000 * KBPS[b[at + 2] >> 4]) / RATES[(b[at + 2] >> 2) & 3]) + ((b[at + 2] >> 1) & 1);
  const side = (b[at + 3] >> 6) === 3 ? 17 : 32;
  const marker = b.toString('latin1', at + 4 + side, at + 8 + side);
  return b.subarray(marker === 'Xing' || marker === 'Info' ? at + size : at);
}

// What each served address holds: progressive files as they are, an HLS
// media playlist as its initialisation section and segments in order.
function mediaItems() {
  const items = [];
  for (const name of fs.readdirSync(path.join(media, 'audio')).sort()) {
    items.push({ rel: `audio/${name}`, bytes: fs.readFileSync(path.join(media, 'audio', name)) });
  }
  for (const key of fs.readdirSync(path.join(media, 'hls')).sort()) {
    const file = path.join(media, 'hls', key, 'index.m3u8');
    if (!fs.existsSync(file)) continue;
    const text = fs.readFileSync(file, 'utf8');
    // The forms the program stores: fMP4 and MP3 segments, in the clear.
    if (/#EXT-X-STREAM-INF|#EXT-X-KEY|\.ts\s*$/m.test(text)) continue;
    const parts = [];
    for (const line of text.split(/\r?\n/)) {
      const map = /^#EXT-X-MAP:.*URI="([^"]+)"/.exec(line);
      if (map) parts.push(map[1]);
      else if (line && !line.startsWith('#')) parts.push(line);
    }
    const segments = parts.map((p) => fs.readFileSync(path.join(media, 'hls', key, p)));
    // MP3 segments are stored as one stream: their frames, without each one's tag and index frame.
    const frames = isMpeg(segments[0]) ? Buffer.concat(segments.map(mpegFrames)) : null;
    items.push({ rel: `hls/${key}/index.m3u8`, bytes: Buffer.concat(segments), frames });
  }
  return items;
}

function artItems() {
  return fs
    .readdirSync(path.join(media, 'art'))
    .filter((n) => n.endsWith('.jpg'))
    .sort()
    .map((name) => ({ rel: `art/${name}`, bytes: fs.readFileSync(path.join(media, 'art', name)) }));
}

// nginx over TLS on loopback, each connection at `rate`.
async function startServer(root, rate) {
  const port = await freePort();
  const conf = path.join(root, 'nginx.conf');
  fs.writeFileSync(
    conf,
    `daemon off; master_process off; worker_processes 1; error_log ${root}/nginx.err; pid ${root}/nginx.pid;
     events {} http { access_log off; default_type application/octet-stream;
       types { audio/mpeg mp3; audio/flac flac; audio/ogg ogg; audio/mp4 m4a; image/jpeg jpg;
               application/vnd.apple.mpegurl m3u8; video/mp4 mp4; video/iso.segment m4s; video/mp2t ts; }
       client_body_temp_path ${root}/tmp; proxy_temp_path ${root}/tmp; fastcgi_temp_path ${root}/tmp;
       uwsgi_temp_path ${root}/tmp; scgi_temp_path ${root}/tmp;
       server { listen 127.0.0.1:${port} ssl; ssl_certificate ${tls}/server.pem; ssl_certificate_key ${tls}/server.key;
                root ${media}; limit_rate ${rate}; } }`,
  );
  fs.mkdirSync(path.join(root, 'tmp'), { recursive: true });
  const proc = spawn('nginx', ['-c', conf, '-p', root], { stdio: 'ignore' });
  const origin = `https://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    const up = await new Promise((resolve) => {
      const probe = spawn('curl', ['-s', '-o', '/dev/null', '--cacert', `${tls}/trust.pem`, `${origin}/art/`], { stdio: 'ignore' });
      probe.on('exit', (code) => resolve(code === 0));
    });
    if (up) break;
    if (i > 100 || proc.exitCode !== null) throw new Error(`nginx did not start: ${fs.readFileSync(`${root}/nginx.err`, 'utf8')}`);
    await sleep(50);
  }
  return { origin, stop: () => proc.kill() };
}

// Runs the helper; kills it after `killAfter` ms unless it ends first (or
// kills itself). Resolves to { killed, hung, code, ms, out }.
function runHelper(args, killAfter) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(path.join(build, 'downloads_endure'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    let hung = false;
    const kill = setTimeout(() => child.kill('SIGKILL'), killAfter ?? 2 ** 31 - 1);
    const watchdog = setTimeout(() => {
      hung = true;
      child.kill('SIGKILL');
    }, 120000);
    child.on('error', (e) => {
      clearTimeout(kill);
      clearTimeout(watchdog);
      resolve({ killed: false, hung: false, code: -1, ms: Date.now() - started, out: String(e) });
    });
    child.on('exit', (code, signal) => {
      clearTimeout(kill);
      clearTimeout(watchdog);
      resolve({ killed: signal === 'SIGKILL' && !hung, hung, code, ms: Date.now() - started, out });
    });
  });
}

const listFiles = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir, { recursive: true }).map(String) : []);

// The store as found now: { text, data } or null when there is no file.
function readStore(dir) {
  const file = path.join(dir, 'downloads.json');
  if (!fs.existsSync(file)) return null;
  const text = fs.readFileSync(file, 'latin1');
  return { text, data: JSON.parse(Buffer.from(text, 'latin1').toString('utf8')) };
}

// Why the store after a kill is not a state the program saved, or null.
function checkSaved(dir, journal) {
  const states = readJournal(journal);
  let store;
  try {
    store = readStore(dir);
  } catch (e) {
    return `downloads.json does not parse: ${e.message}`;
  }
  if (store === null) return states.size <= 1 ? null : `downloads.json is gone after ${states.size} saves`;
  if (!states.has(store.text)) return `downloads.json holds a state never saved (${store.text.length} bytes)`;
  return null;
}

// What the finished store has lost of `before` (the store found after the first
// kill), and the whole files that no stored track names.
function checkFinished(dir, before, expected, joined) {
  const problems = [];
  const after = readStore(dir)?.data ?? { tracks: [], jobs: [] };
  const jobs = new Map(after.jobs.map((j) => [j.id, j]));
  for (const job of before?.jobs ?? []) {
    const now = jobs.get(job.id);
    if (!now) problems.push(`job ${job.id} (${job.status}) is gone`);
    else if ((job.status === 'queued' || job.status === 'downloading') && now.status !== 'saved') {
      problems.push(`job ${job.id} was ${job.status} and ended ${now.status}: ${now.error ?? ''}`);
    }
  }
  for (const job of after.jobs) {
    if (job.status === 'queued' || job.status === 'downloading') problems.push(`job ${job.id} is still ${job.status}`);
    if (job.status === 'failed') problems.push(`job ${job.id} failed: ${job.error}`);
  }
  const storedIds = new Set(after.tracks.map((t) => t.localId));
  for (const track of before?.tracks ?? []) {
    if (!storedIds.has(track.localId)) problems.push(`stored track ${track.localId} is gone`);
  }
  const music = path.join(dir, 'music');
  for (const track of after.tracks) {
    const audio = path.join(music, track.file);
    const want = expected.get(track.streamUrl);
    const frames = joined.get(track.streamUrl);
    if (!fs.existsSync(audio)) problems.push(`stored track ${track.localId} has no file`);
    else if (frames ? !mpegFrames(fs.readFileSync(audio)).equals(frames) : !want || !fs.readFileSync(audio).equals(want))
      problems.push(`stored track ${track.localId}: the file differs from what was served`);
    else if (track.bytes !== fs.statSync(audio).size) problems.push(`stored track ${track.localId}: bytes ${track.bytes}, file ${fs.statSync(audio).size}`);
    if (track.artworkFile) {
      const cover = path.join(music, track.artworkFile);
      if (!fs.existsSync(cover) || !fs.readFileSync(cover).equals(expected.get(track.artworkUrl))) {
        problems.push(`stored track ${track.localId}: the artwork differs from what was served`);
      }
    }
  }
  const left = listFiles(dir).filter((f) => f.endsWith('.part') || f.endsWith('.tmp'));
  if (left.length) problems.push(`left behind: ${left.join(', ')}`);
  const named = new Set(after.tracks.flatMap((track) => [track.file, track.artworkFile]));
  const unnamed = listFiles(music).filter((f) => !named.has(f) && !f.endsWith('.part'));
  return { problems, unnamed };
}

// The server and the media it serves; `stop()` ends the server and removes
// the bench's folder unless `keep`.
export async function openBench({ rate = '4m' } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-kill-'));
  const server = await startServer(root, rate);
  const items = mediaItems();
  const art = artItems();
  const expected = new Map();
  for (const item of [...items, ...art]) expected.set(`${server.origin}/${item.rel}`, item.bytes);
  const joined = new Map(items.filter((i) => i.frames).map((i) => [`${server.origin}/${i.rel}`, i.frames]));
  return {
    root,
    expected,
    joined,
    audio: items.map((i) => `${server.origin}/${i.rel}`),
    artwork: art.map((i) => `${server.origin}/${i.rel}`),
    common: ['--ca', `${tls}/trust.pem`, '--api', `${server.origin}/api`],
    stop: ({ keep = false } = {}) => {
      server.stop();
      if (!keep) fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// One run: the workload of `plan` (tracks and the chances of its commands),
// killed after `killAt` ms or by `killAfter` ("KIND:N", see the helper), then
// restarted until a restart runs to its end (one in three restarts killed at a
// random moment of `span` ms). Resolves to { killed, ms, ops, problems, unnamed, dir }.
export async function killRun(bench, { name, plan, seed = 1, killAt = null, killAfter = null, span = 0, next = Math.random }) {
  const dir = path.join(bench.root, name);
  fs.mkdirSync(dir);
  const journal = path.join(bench.root, `${name}.journal`);
  const planFile = path.join(bench.root, `${name}.plan.json`);
  fs.writeFileSync(planFile, JSON.stringify(plan));
  const common = [...bench.common, '--journal', journal];
  const problems = [];

  const workload = [...common, '--plan', planFile, '--seed', String(seed)];
  if (killAfter) workload.push('--kill-after', killAfter);
  const first = await runHelper([...workload, dir], killAt);
  if (!first.killed && first.code !== 0) problems.push(`the workload ended with ${first.hung ? 'a hang' : first.code}: ${first.out}`);
  let saved = checkSaved(dir, journal);
  if (saved) problems.push(`after the kill: ${saved}`);
  let before = null;
  try {
    before = readStore(dir)?.data ?? null;
  } catch {}

  for (let restart = 0; !saved && restart < 4; restart++) {
    const again = await runHelper([...common, dir], restart < 3 && next() < 1 / 3 ? Math.floor(next() * span) : null);
    saved = checkSaved(dir, journal);
    if (saved) problems.push(`after restart ${restart + 1}: ${saved}`);
    if (again.killed) continue;
    if (again.code !== 0) problems.push(`restart ${restart + 1} ended with ${again.hung ? 'a hang' : again.code}: ${again.out}`);
    break;
  }
  let unnamed = [];
  if (!saved) {
    const finished = checkFinished(dir, before, bench.expected, bench.joined);
    problems.push(...finished.problems);
    unnamed = finished.unnamed;
  }
  if (problems.length === 0) {
    for (const f of [dir, journal, planFile]) fs.rmSync(f, { recursive: true, force: true });
  }
  const ops = /idle ops=(\d+)/.exec(first.out);
  return { killed: first.killed, ms: first.ms, ops: ops ? Number(ops[1]) : null, problems, unnamed, dir };
}

export async function killCampaign({ runs, seed = Date.now(), rate, tracksPerRun = 6, onRun = () => {} } = {}) {
  const bench = await openBench({ rate });
  let random = seed >>> 0 || 1;
  const next = () => {
    // xorshift32: the campaign repeats for a given seed.
    random ^= random << 13;
    random ^= random >>> 17;
    random ^= random << 5;
    return (random >>> 0) / 2 ** 32;
  };
  const pick = (list) => list[Math.floor(next() * list.length)];
  const result = { runs: 0, clean: 0, killed: 0, unnamed: 0, failures: [] };
  // How long an unkilled run takes and how many file operations it makes, on
  // average: the first runs go unkilled to measure them.
  const unkilled = { runs: 0, ms: 0, ops: 0 };
  const span = () => (unkilled.runs ? unkilled.ms / unkilled.runs : 0);
  const operations = () => (unkilled.runs ? Math.max(1, Math.round(unkilled.ops / unkilled.runs)) : 1);
  try {
    for (let run = 0; run < runs; run++) {
      const tracks = [];
      for (let i = 0; i < tracksPerRun; i++) {
        const track = { id: `r${run}-t${i}`, title: `Track ${i}`, streamUrl: pick(bench.audio) };
        if (next() < 0.5) track.artworkUrl = pick(bench.artwork);
        tracks.push(track);
      }
      // After the first runs, every other run is killed at a random moment,
      // the others right after a random file operation.
      let killAt = null;
      let killAfter = null;
      if (run >= 3 && run % 2 === 1) killAt = Math.floor(next() * span());
      else if (run >= 3) killAfter = `any:${1 + Math.floor(next() * operations())}`;
      const one = await killRun(bench, {
        name: `run-${run}`,
        plan: { tracks },
        seed: Math.floor(next() * 1e9),
        killAt,
        killAfter,
        span: span(),
        next,
      });
      if (one.ops !== null) {
        unkilled.runs++;
        unkilled.ms += one.ms;
        unkilled.ops += one.ops;
      }
      result.runs++;
      if (one.killed) result.killed++;
      if (one.unnamed.length) result.unnamed++;
      if (one.problems.length === 0) result.clean++;
      else result.failures.push({ run, dir: one.dir, problems: one.problems });
      onRun(run, one.problems);
    }
  } finally {
    bench.stop({ keep: result.failures.length > 0 });
  }
  return result;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const runs = Number(process.argv[2] ?? 1000);
  // Runs wait mostly on the rate-limited transfers: a few campaigns side by
  // side, each with its own server, data folders and seed.
  const lanes = Math.max(1, Math.min(runs, Number(process.env.ZVK_KILL_LANES ?? 4)));
  const seed = Number(process.env.ZVK_KILL_SEED ?? Date.now() % 2 ** 32);
  console.log(`kill campaign: ${runs} runs in ${lanes} lanes, seed ${seed}`);
  let done = 0;
  const results = await Promise.all(
    Array.from({ length: lanes }, (_, lane) =>
      killCampaign({
        runs: Math.floor(runs / lanes) + (lane < runs % lanes ? 1 : 0),
        seed: seed + lane,
        onRun: (run, problems) => {
          done++;
          if (problems.length) console.log(`lane ${lane} run ${run}: ${problems.join('; ')}`);
          if (done % 50 === 0) console.log(`${done} runs`);
        },
      }),
    ),
  );
  const total = (key) => results.reduce((sum, r) => sum + r[key], 0);
  for (const f of results.flatMap((r) => r.failures).slice(0, 20)) console.log(`kept for a look: ${f.dir}`);
  console.log(`runs: ${total('runs')}, killed under load: ${total('killed')}, with nothing lost: ${total('clean')}`);
  console.log(`runs that left a whole file no stored track names: ${total('unnamed')}`);
  process.exit(total('clean') === total('runs') ? 0 : 1);
}
