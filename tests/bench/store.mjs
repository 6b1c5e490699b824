// The downloads store and its event at 1,000 and 10,000 stored tracks against
// themselves at 1,000 (linear: ten times the tracks, at most ten times the
// time), what three running downloads' progress ticks cost at 1,000, and how
// long a media lookup takes at 10,000 while three downloads save the store.
import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { repo } from '../e2e/lib/driver.mjs';
import { row } from './lib/rows.mjs';

const build = process.env.BUILD ? path.resolve(repo, process.env.BUILD) : path.join(repo, 'build');
// The product's spacing of one job's progress ticks (Timing::progress_interval).
const TICK_INTERVAL_MS = 250;
const RUNNING = 3;

const out = execFileSync(path.join(build, 'zvk_bench_store'), ['--runs', '15', '1000', '10000'], { encoding: 'utf8' });
const [small, large] = out.trim().split('\n').map((line) => JSON.parse(line));
const ms = (v) => `${v.toFixed(2)} ms`;
const kib = (v) => `${(v / 1024).toFixed(0)} KiB`;

row({ measure: 'store save, 10,000 stored tracks', ours: `${ms(large.saveMs)} (${kib(large.storeBytes)})`,
  peerName: 'itself at 1,000', peer: `${ms(small.saveMs)} (${kib(small.storeBytes)})`, ratio: large.saveMs / small.saveMs,
  goal: 10, note: `linear: at most 10× for 10× the tracks; the text alone ${ms(large.saveTextMs)} vs ${ms(small.saveTextMs)} (${(large.saveTextMs / small.saveTextMs).toFixed(1)}×), the rest is the file system; `
    + `forced to disk before it replaces the store: without the syncs ${ms(large.unsyncedMs)} vs ${ms(small.unsyncedMs)}` });
row({ measure: 'downloads event after a change, 10,000 stored tracks', ours: `${ms(large.eventMs)} (${kib(large.eventBytes)})`,
  peerName: 'itself at 1,000', peer: `${ms(small.eventMs)} (${kib(small.eventBytes)})`, ratio: large.eventMs / small.eventMs,
  goal: 10, note: 'linear: at most 10× for 10× the tracks' });
// Each running job sends a tick every interval; the share of one core they take.
const ticksPerSecond = (RUNNING * 1000) / TICK_INTERVAL_MS;
const share = (small.tickMs * ticksPerSecond) / 1000;
const before = (small.rebuildMs * ticksPerSecond) / 1000;
row({ measure: 'three downloads\' progress ticks, 1,000 stored tracks, share of one core',
  ours: `${(share * 100).toFixed(2)} % (${ms(small.tickMs)} a tick, ${kib(small.tickBytes)})`, peerName: 'one core',
  peer: '100 %', ratio: share, goal: 0.05,
  note: `${ticksPerSecond} ticks/s; a tick rebuilding the whole page form took ${ms(small.rebuildMs)} (${(before * 100).toFixed(1)} %)` });

// A lookup waits for the downloads only while a save takes its snapshot, not
// while the store goes to disk.
const lookup = JSON.parse(
  execFileSync(path.join(build, 'zvk_bench_store'), ['--lookups', '1000', '10000'], { encoding: 'utf8' }).trim(),
);
const us = (v) => `${v.toFixed(0)} µs`;
row({ measure: 'media lookup while three downloads save a 10,000-track store, p50',
  ours: `${us(lookup.savingP50Us)} (p99 ${us(lookup.savingP99Us)})`, peerName: 'the same with no save',
  peer: `${us(lookup.lookupP50Us)} (p99 ${us(lookup.lookupP99Us)})`, ratio: lookup.savingP50Us / lookup.lookupP50Us,
  goal: 1.5, note: `${lookup.saves} saves during 1,000 lookups; p99 ${(lookup.savingP99Us / lookup.lookupP99Us).toFixed(2)}×; `
    + `with the mutex held across each write ${us(lookup.heldP50Us)} (p99 ${us(lookup.heldP99Us)}), ${(lookup.heldP50Us / lookup.lookupP50Us).toFixed(1)}×` });
