// Start-up, bridge round trip and memory of the real program, printed in one
// run. Start-up is compared with a bare WebKitGTK window on the same machine.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Driver, program, repo } from '../e2e/lib/driver.mjs';
import { median, percentile, sleep } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';

const build = process.env.BUILD ? path.resolve(repo, process.env.BUILD) : path.join(repo, 'build');
const bare = path.join(build, 'zvk_bench_bare_webview');
const runs = Number(process.env.ZVK_BENCH_RUNS || 7);

// Milliseconds from exec to the page's load-finished, measured by the trace line.
async function startupOnce(binary) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-bench-'));
  const trace = path.join(dir, 'trace.txt');
  const env = { ...process.env, ZVK_TRACE_FILE: trace, XDG_DATA_HOME: path.join(dir, 'data'), XDG_CONFIG_HOME: path.join(dir, 'config') };
  const started = Date.now() * 1000;
  const child = spawn(binary, [], { env, stdio: 'ignore' });
  let ready;
  for (let i = 0; i < 600 && !ready; i++) {
    await sleep(20);
    if (fs.existsSync(trace)) ready = fs.readFileSync(trace, 'utf8').split('\n').find((l) => l.endsWith('page-ready'));
  }
  child.kill('SIGKILL');
  await new Promise((r) => child.once('exit', r));
  fs.rmSync(dir, { recursive: true, force: true });
  if (!ready) throw new Error(`${binary} never became ready`);
  return (Number(ready.split(' ')[0]) - started) / 1000;
}

async function startup(binary) {
  await startupOnce(binary); // warm the page cache
  const times = [];
  for (let i = 0; i < runs; i++) times.push(await startupOnce(binary));
  return median(times);
}

function descendants(pid) {
  const out = [pid];
  const table = execFileSync('ps', ['-e', '-o', 'pid=,ppid=']).toString().trim().split('\n')
    .map((l) => l.trim().split(/\s+/).map(Number));
  for (let i = 0; i < out.length; i++) for (const [p, pp] of table) if (pp === out[i]) out.push(p);
  return out;
}

function pssKiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function programPid() {
  const lines = execFileSync('ps', ['-e', '-o', 'pid=,args=']).toString().split('\n');
  const line = lines.find((l) => l.includes(program) && l.includes('--automation'));
  return line ? Number(line.trim().split(/\s+/)[0]) : 0;
}

const appMs = await startup(program);
const bareMs = await startup(bare);
row({ measure: `start-up, exec → page ready (median of ${runs})`, ours: `${appMs.toFixed(0)} ms`,
  peerName: 'bare WebKitGTK', peer: `${bareMs.toFixed(0)} ms`, ratio: appMs / bareMs, goal: 1.3 });

const d = await Driver.start();
try {
  await d.waitFor(() => d.execute('return document.readyState === "complete"'), { what: 'page' });
  // The page's clock ticks in whole milliseconds, so calls are timed in
  // batches of 20 and each batch gives one per-call figure.
  const samples = await d.run(`
    const times = [];
    for (let b = 0; b < 220; b++) {
      const t = performance.now();
      for (let i = 0; i < 20; i++) { try { await window.__ZVK__.invoke('nope'); } catch {} }
      times.push((performance.now() - t) / 20);
    }
    return times;`);
  const warm = samples.slice(20);
  for (const p of [50, 99]) {
    row({ measure: `bridge round trip p${p}`, ours: `${(percentile(warm, p) * 1000).toFixed(0)} µs`,
      peerName: 'bare WebKitGTK', peer: 'not measured yet' });
  }
  await sleep(1000);
  const pid = programPid();
  const pids = descendants(pid);
  const total = pids.reduce((sum, p) => sum + pssKiB(p), 0);
  row({ measure: `total PSS at the first page (${pids.length} processes)`, ours: `${(total / 1024).toFixed(1)} MiB`,
    peerName: 'bare WebKitGTK', peer: 'not measured yet' });
} finally {
  await d.quit();
}
