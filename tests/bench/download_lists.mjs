// A long list downloaded from the page of the real program: the liked list's
// tracks handed to the page's own downloadTracks, 5,000 against 500. Measured:
// the time until the page lists every job, the page's script round trip and
// the MPRIS answer while the jobs are queued and the downloads run, and what
// the web process grows by. Runs itself under the stand-in service.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Driver } from '../e2e/lib/driver.mjs';
import { mediaPlayer } from '../e2e/lib/mpris.mjs';
import { assetChunk, pageReady, signIn } from '../e2e/lib/page.mjs';
import { processName, processTree, pssKiB } from '../e2e/lib/procs.mjs';
import * as service from '../e2e/lib/service.mjs';
import { inPage, underService } from './lib/page.mjs';
import { percentile, sleep } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';

underService(import.meta.url);

const SMALL = 500;
const LARGE = 5000;
// How long the downloads are watched running once every job is listed.
const RUNNING_MS = 15000;

// The program's web processes' PSS in KiB.
function webKiB(d) {
  return processTree(d.proc.pid)
    .filter((pid) => processName(pid).startsWith('WebKitWebProces'))
    .reduce((sum, pid) => sum + pssKiB(pid), 0);
}

// Milliseconds of one WebDriver script round trip, and of one MPRIS answer.
async function scriptMs(d) {
  const t0 = process.hrtime.bigint();
  await d.execute('return 1');
  return Number(process.hrtime.bigint() - t0) / 1e6;
}
function mprisMs(player) {
  const t0 = process.hrtime.bigint();
  spawnSync('playerctl', ['-p', player, 'status'], { timeout: 10000 });
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

// Samples both until `done()` holds.
async function sample(d, player, done) {
  const script = [];
  const mpris = [];
  while (!(await done())) {
    script.push(await scriptMs(d));
    mpris.push(mprisMs(player));
    await sleep(50);
  }
  return { script, mpris };
}

// One run in a fresh profile: `count` liked tracks from `from` on go to downloadTracks.
async function run(count, from) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-lists-bench-'));
  const d = await Driver.start({ env: { XDG_DATA_HOME: path.join(home, 'data') } });
  try {
    await pageReady(d);
    await signIn(d);
    const player = await d.waitFor(() => mediaPlayer(), { what: 'the MPRIS player', timeout: 30000 });
    const wanted = await inPage(
      d,
      `const store = await import(args[0]);
       for (let i = 0; store.appStore.getState().liked.length < args[2] + args[3]; i++) {
         if (i === 240) throw new Error('the library never held the tracks');
         await new Promise((r) => setTimeout(r, 250));
       }
       const nav = document.querySelector('nav.sidebar button[aria-label="Скачанное"]');
       nav.click();
       const list = store.appStore.getState().liked.slice(args[2], args[2] + args[3]);
       return list.filter((t) => t.playbackMode !== 'widevine' && t.sourceProvider !== 'spotify').length;`,
      [assetChunk('store'), null, from, count],
    );
    await sleep(2000);
    const idle = await sample(d, player, (() => {
      let n = 0;
      return async () => ++n > 40;
    })());
    const before = webKiB(d);

    // The page's own path: its downloadTracks, as the session layer offers it.
    await d.execute(
      `const [store, chunk, from, count, wanted] = arguments;
       window.__benchQueue = { listedMs: null, endedMs: null };
       const t0 = performance.now();
       Promise.all([import(store), import(chunk)]).then(([s, c]) => {
         const layer = Object.values(c).find((v) => v && typeof v === 'object' && typeof v.downloadTracks === 'function') ?? c;
         const stop = s.appStore.subscribe((state) => {
           if (state.jobs.length < wanted) return;
           window.__benchQueue.listedMs = performance.now() - t0;
           stop();
         });
         layer.downloadTracks(s.appStore.getState().liked.slice(from, from + count))
           .then(() => (window.__benchQueue.endedMs = performance.now() - t0));
       });`,
      [assetChunk('store'), assetChunk('profile'), from, count, wanted],
    );
    let listedAt = null;
    const loaded = await sample(d, player, async () => {
      if (listedAt === null) {
        const q = await d.execute('return window.__benchQueue');
        if (q.listedMs !== null) listedAt = Date.now();
        return false;
      }
      return Date.now() - listedAt > RUNNING_MS;
    });
    const queued = await d.execute('return window.__benchQueue');
    const jobs = await d.execute(
      'return document.querySelectorAll(".download-jobs .download-job").length',
    );
    const grown = (webKiB(d) - before) / 1024;
    console.log(
      `  ${count} tracks (${wanted} downloadable): listed at ${queued.listedMs.toFixed(0)} ms, ` +
        `call ended at ${queued.endedMs?.toFixed(0)} ms, ${jobs} job rows drawn, web process +${grown.toFixed(1)} MiB`,
    );
    return { listedMs: queued.listedMs, idle, loaded, grown };
  } finally {
    await d.quit();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

await service.setLikedCount(service.demo.login, SMALL + LARGE);
let small;
let large;
try {
  small = await run(SMALL, 0);
  large = await run(LARGE, SMALL);
} finally {
  await service.setLikedCount(service.demo.login, 8).catch(() => {});
}

const ms = (v) => `${v.toFixed(0)} ms`;
row({ measure: `queueing ${LARGE} tracks from the page until it lists every job`, ours: ms(large.listedMs),
  peerName: `itself at ${SMALL} tracks`, peer: ms(small.listedMs), ratio: large.listedMs / small.listedMs, goal: 12 });
row({ measure: `… the same, against a limit`, ours: ms(large.listedMs), peerName: 'limit', peer: '10000 ms',
  goalText: '≤ 10 s', met: large.listedMs <= 10000 });
const p95 = (values) => percentile(values, 95);
row({ measure: `… the page's script round trip p95 while they queue and download`, ours: ms(p95(large.loaded.script)),
  peerName: 'the idle page', peer: ms(p95(large.idle.script)), ratio: p95(large.loaded.script) / p95(large.idle.script),
  goalText: '≤ 100 ms', met: p95(large.loaded.script) <= 100 });
row({ measure: `… MPRIS answer (playerctl status) p95 meanwhile`, ours: ms(p95(large.loaded.mpris)),
  peerName: 'the idle program', peer: ms(p95(large.idle.mpris)), ratio: p95(large.loaded.mpris) / p95(large.idle.mpris),
  goalText: '≤ 200 ms', met: p95(large.loaded.mpris) <= 200, note: 'playerctl is started for each answer' });
row({ measure: `… what the web process grows by`, ours: `${large.grown.toFixed(1)} MiB`,
  peerName: `itself at ${SMALL} tracks`, peer: `${small.grown.toFixed(1)} MiB`,
  goalText: '≤ 200 MiB', met: large.grown <= 200 });
