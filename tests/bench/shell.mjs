// Start-up, bridge round trip and memory of the real program, each side by
// side in one run with a bare WebKitGTK window (bare_webview.cpp) that loads
// the same page files from a custom scheme.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Driver, program, repo } from '../e2e/lib/driver.mjs';
import { assetChunk, pageReady, reloadAs } from '../e2e/lib/page.mjs';
import { processName, processTree, pssKiB } from '../e2e/lib/procs.mjs';
import * as service from '../e2e/lib/service.mjs';
import { median, percentile, sleep } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';

// The signed-in start needs the stand-in service: run again under one.
if (!service.available) {
  const again = spawnSync(path.join(repo, 'scripts/with-service'), [process.execPath, fileURLToPath(import.meta.url)], {
    stdio: 'inherit',
  });
  process.exit(again.status ?? 1);
}

const build = process.env.BUILD ? path.resolve(repo, process.env.BUILD) : path.join(repo, 'build');
const bare = path.join(build, 'zvk_bench_bare_webview');
const pageFiles = path.join(repo, 'web/dist');
const runs = Number(process.env.ZVK_BENCH_RUNS || 7);
const LIKED = 1000;
const MiB = 1024;

// The program's own folders, kept between its starts like a user's.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-shell-bench-'));
const profile = {
  XDG_DATA_HOME: path.join(home, 'data'),
  XDG_CONFIG_HOME: path.join(home, 'config'),
  XDG_CACHE_HOME: path.join(home, 'cache'),
};

// A new account with LIKED liked tracks, kept by the program the way it keeps
// a signed-in session, so that each start below begins signed in.
async function signedInProfile() {
  const account = await service.newAccount('bench');
  await service.setLikedCount(account.email, LIKED);
  const d = await Driver.start({ env: profile });
  try {
    await pageReady(d);
    await reloadAs(d, account.session);
    await d.waitFor(() => listed(d), { what: 'the library', timeout: 60000 });
    // Web storage reaches the disk a moment later.
    await sleep(2000);
  } finally {
    await d.quit();
  }
  await sleep(500);
}

// The signed-in view lists the whole library.
const listed = (d) =>
  d.execute(
    `const option = document.querySelector('option[value=liked]');
     return !!option && option.textContent.endsWith(arguments[0]) &&
       !!document.querySelector('.track-table .track-row:not(.track-head)');`,
    [` ${LIKED}`],
  );

// Milliseconds from exec to the trace line `mark`, and to the page's load.
async function startupOnce(binary, args, mark) {
  const trace = path.join(home, `trace-${Date.now()}.txt`);
  const env = { ...process.env, ...profile, ZVK_TRACE_FILE: trace };
  const started = Date.now() * 1000;
  const child = spawn(binary, args, { env, stdio: 'ignore' });
  let lines = [];
  const at = (name) => lines.find((l) => l.endsWith(` ${name}`));
  for (let i = 0; i < 1500 && !at(mark); i++) {
    await sleep(20);
    if (fs.existsSync(trace)) lines = fs.readFileSync(trace, 'utf8').split('\n');
  }
  child.kill('SIGKILL');
  await new Promise((r) => child.once('exit', r));
  fs.rmSync(trace, { force: true });
  if (!at(mark)) throw new Error(`${binary} never reached ${mark}`);
  const since = (line) => (line ? (Number(line.split(' ')[0]) - started) / 1000 : NaN);
  return { ms: since(at(mark)), loadedMs: since(at('page-ready')) };
}

// Median start-up of both, their runs taking turns so that the load of the
// machine falls on both alike.
async function startups() {
  const ours = [];
  const loaded = [];
  const peer = [];
  for (let i = -1; i < runs; i++) {
    const a = await startupOnce(program, [], 'page-interactive');
    const b = await startupOnce(bare, [pageFiles], 'page-ready');
    if (i < 0) continue; // warms the page cache
    ours.push(a.ms);
    loaded.push(a.loadedMs);
    peer.push(b.ms);
  }
  return [median(ours), median(peer), median(loaded)];
}

// Per-call round trips in ms: the page's clock ticks in whole milliseconds,
// so calls are timed in batches of 20 and each batch gives one figure.
async function roundTrips(d, call, batches) {
  return d.run(`
    const call = ${call};
    const times = [];
    for (let b = 0; b < ${batches}; b++) {
      const t = performance.now();
      for (let i = 0; i < 20; i++) { try { await call(); } catch {} }
      times.push((performance.now() - t) / 20);
    }
    return times;`);
}

// The driven browser and everything it started, without the driver itself,
// with each kind of process's share (the web page's, the network's, ...).
function totalPss(d) {
  const pids = processTree(d.proc.pid).slice(1);
  const kinds = {};
  for (const pid of pids) {
    const name = processName(pid);
    const kind = name.startsWith('WebKitWebProces') ? 'web' : name.startsWith('WebKitNetworkPr') ? 'network' : 'main';
    kinds[kind] = (kinds[kind] ?? 0) + pssKiB(pid);
  }
  return { kib: Object.values(kinds).reduce((a, b) => a + b, 0), count: pids.length, kinds };
}

const mib = (kib) => `${(kib / MiB).toFixed(1)} MiB`;
const shares = (pss) => ['main', 'web', 'network'].map((k) => `${k} ${mib(pss.kinds[k] ?? 0)}`).join(', ');

// How long the page takes to draw the library it already holds, from the
// list set to the next frame: the part of start-up that is the page's own
// drawing.
async function libraryDrawMs(d) {
  return d.run(
    `const store = await import(args[0]);
     const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
     const liked = store.appStore.getState().liked;
     store.setAppState({ liked: [] });
     await frame();
     const t = performance.now();
     store.setAppState({ liked });
     await frame();
     return performance.now() - t;`,
    [assetChunk('store')],
  );
}

// The page's drawing of the listed library, in a start of its own.
async function drawOnce() {
  const d = await Driver.start({ env: profile });
  try {
    await d.waitFor(() => listed(d), { what: 'the library', timeout: 60000 });
    return await libraryDrawMs(d);
  } finally {
    await d.quit();
    await sleep(500);
  }
}

// Both programs driven at once: their round trips in turns of 25 batches,
// so that the load of the machine falls on both alike, then the memory of
// each once it has settled.
async function measureDriven(sides) {
  const drivers = [];
  try {
    for (const side of sides) {
      const d = await Driver.start(side.options);
      drivers.push(d);
      await d.waitFor(() => side.ready(d), { what: 'the page', timeout: 60000 });
      await roundTrips(d, side.call, 20); // warms the path
    }
    const trips = sides.map(() => []);
    for (let turn = 0; turn < 10; turn++) {
      for (const [i, side] of sides.entries()) trips[i].push(...(await roundTrips(drivers[i], side.call, 25)));
    }
    await sleep(2000);
    const pss = drivers.map(totalPss);
    return sides.map((side, i) => ({ trips: trips[i], pss: pss[i] }));
  } finally {
    for (const d of drivers) await d.quit();
    await sleep(500);
  }
}

try {
  await signedInProfile();

  const [appMs, bareMs, loadedMs] = await startups();
  const [ours, peer] = await measureDriven([
    { options: { env: profile }, ready: listed, call: '() => window.__ZVK__.invoke("nope")' },
    { options: { binary: bare, args: [pageFiles] }, ready: (d) => d.execute('return document.readyState === "complete"'),
      call: '() => window.__bare(JSON.stringify({ cmd: "nope", args: {} }))' },
  ]);
  const drawMs = await drawOnce();

  row({ measure: `start-up, exec → signed in, ${LIKED} liked tracks listed (median of ${runs})`, ours: `${appMs.toFixed(0)} ms`,
    peerName: 'bare WebKitGTK, same page files', peer: `${bareMs.toFixed(0)} ms`, ratio: appMs / bareMs, goal: 1.3,
    note: `our page has loaded at ${loadedMs.toFixed(0)} ms, then asks the service for the account and library; drawing the ${LIKED} rows alone takes the page ${drawMs.toFixed(0)} ms` });
  for (const [p, goal] of [[50, 1.5], [99, 2]]) {
    const a = percentile(ours.trips, p) * 1000;
    const b = percentile(peer.trips, p) * 1000;
    row({ measure: `bridge round trip p${p}`, ours: `${a.toFixed(0)} µs`, peerName: 'bare WebKitGTK script message',
      peer: `${b.toFixed(0)} µs`, ratio: a / b, goal });
  }
  const extra = (ours.pss.kib - peer.pss.kib) / MiB;
  row({ measure: `total PSS, window shown, ${LIKED} liked tracks listed (${ours.pss.count} processes)`,
    ours: mib(ours.pss.kib), peerName: `bare WebKitGTK page (${peer.pss.count} processes)`,
    peer: mib(peer.pss.kib), ratio: ours.pss.kib / peer.pss.kib,
    goalText: '≤ bare + 60 MiB', met: extra <= 60,
    note: `${extra.toFixed(1)} MiB over the bare page; ours ${shares(ours.pss)}; bare ${shares(peer.pss)}` });
} finally {
  fs.rmSync(home, { recursive: true, force: true });
}
