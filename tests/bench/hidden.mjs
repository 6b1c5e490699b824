// Memory of the program hidden in the tray while playing, against the same
// program shown and playing: total PSS of the program and all its WebKit
// processes, signed in with the demo account on its longest playlist. Prints
// where the memory is (each process's smaps by kind of mapping) shown and hidden.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

import { Driver, repo } from '../e2e/lib/driver.mjs';
import { assetChunk, element, pageReady, programPidOf, signIn } from '../e2e/lib/page.mjs';
import { processName, processTree } from '../e2e/lib/procs.mjs';
import { sleep } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';

// The program signs in against the stand-in: without one, run under it.
if (!process.env.ZVK_API_BASE) {
  const again = spawnSync(`${repo}/scripts/with-service`, ['node', fileURLToPath(import.meta.url)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

const HIDDEN_S = Number(process.env.ZVK_BENCH_HIDDEN_S || 60);
const PLAYLIST = 'Deezer Marathon';

// Kind of a mapping for the profile: the heaps, the JavaScript engine's and
// WebKit's own allocators, graphics, and file-backed code and data.
function kindOf(name) {
  if (name === '[heap]') return 'malloc heap';
  if (name === '[stack]' || name.startsWith('[stack')) return 'stacks';
  if (!name) return 'anonymous (JS heap, WebKit allocators, malloc arenas)';
  if (name.startsWith('/memfd:') || name.startsWith('/dev/shm') || name.includes('SYSV')) return 'shared memory';
  if (name.startsWith('/dev/dri') || name.includes('drm')) return 'graphics buffers';
  if (/\.so(\.|$)/.test(name)) return 'libraries';
  if (name.startsWith('/')) return 'other files';
  return name;
}

// PSS in KiB per kind of mapping, read from smaps.
function profile(pid) {
  const kinds = new Map();
  let text = '';
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return kinds;
  }
  let kind = '';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      kind = kindOf(head[1].trim());
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss) kinds.set(kind, (kinds.get(kind) ?? 0) + Number(pss[1]));
    const own = /^Private_(?:Clean|Dirty):\s+(\d+) kB/.exec(line);
    if (own) kinds.private = (kinds.private ?? 0) + Number(own[1]);
  }
  return kinds;
}

const sum = (kinds) => [...kinds.values()].reduce((a, b) => a + b, 0);
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

// Every process of the program with its profile: the median of seven readings two
// seconds apart, as a track change comes with a passing peak of its own.
async function measure(pid) {
  const readings = [];
  for (let i = 0; i < 7; i++) {
    if (i) await sleep(2000);
    readings.push(processTree(pid).map((p) => ({ pid: p, name: processName(p), kinds: profile(p) })));
  }
  readings.sort((a, b) => a.reduce((s, p) => s + sum(p.kinds), 0) - b.reduce((s, p) => s + sum(p.kinds), 0));
  const procs = readings[3];
  // Libraries' PSS depends on every other WebKit program running here; the
  // memory no other process shares does not.
  const own = procs.reduce((s, p) => s + (p.kinds.private ?? 0), 0);
  return { procs, own, total: procs.reduce((s, p) => s + sum(p.kinds), 0) };
}

function printProfile(label, { procs, own, total }) {
  console.log(`-- ${label}: ${mib(total)} in ${procs.length} processes (${mib(own)} private)`);
  for (const p of procs) {
    const parts = [...p.kinds].filter(([, v]) => v >= 1024).sort((a, b) => b[1] - a[1]);
    console.log(`   ${p.name} (${p.pid}): ${mib(sum(p.kinds))} — ${parts.map(([k, v]) => `${k} ${mib(v)}`).join(', ')}`);
  }
}

const d = await Driver.start();
try {
  await pageReady(d);
  await signIn(d);
  const pid = programPidOf(d);
  await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist', 'xpath'));
  await element(d, '.content .track-row img', 'the playlist rows with artwork');
  await d.run(
    `const store = await import(args[0]);
     store.updateSettings({ repeat: 'all', crossfade: false });
     return true;`,
    [assetChunk('store')],
  );
  await d.click(await element(d, '.content .track-row button[aria-label^="Воспроизвести"]', 'the first row'));
  const playing = () =>
    d.run('const s = await import(args[0]); const { playing, position } = s.appStore.getState(); return playing && position > 0;', [
      assetChunk('store'),
    ]);
  await d.waitFor(playing, { what: 'playback', timeout: 30000 });
  // Scrolled down the list, as a listener leaves it.
  await d.execute(`document.querySelector('.main-area > .content').scrollTop = 1500;`);
  await sleep(10000);
  const shown = await measure(pid);
  printProfile('shown, playing', shown);

  await d.run(`await window.__ZVK__.invoke('plugin:window|close', { label: 'main' }); return true;`);
  await sleep(HIDDEN_S * 1000);
  const still = await playing();
  const hidden = await measure(pid);
  printProfile(`hidden in the tray ${HIDDEN_S} s`, hidden);

  row({
    measure: `total PSS after ${HIDDEN_S} s hidden in the tray, playing (${hidden.procs.length} processes)`,
    ours: mib(hidden.total),
    peerName: 'the same program shown',
    peer: mib(shown.total),
    ratio: hidden.total / shown.total,
    goal: 0.8,
    note: `private memory ${mib(hidden.own)} vs ${mib(shown.own)} (${(hidden.own / shown.own).toFixed(2)}×)${still ? '' : '; playback had stopped'}`,
  });
} finally {
  await d.quit();
}
