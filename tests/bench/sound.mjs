// What the program's audio sink costs: CPU per second of audio with the equaliser and the
// normaliser on, against one core (and with both off, the path every track takes then).
import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { repo } from '../e2e/lib/driver.mjs';
import { row } from './lib/rows.mjs';

const build = process.env.BUILD ? path.resolve(repo, process.env.BUILD) : path.join(repo, 'build');
const out = JSON.parse(execFileSync(path.join(build, 'zvk_bench_sound'), { encoding: 'utf8' }).trim());
const ms = (v) => `${v.toFixed(2)} ms`;

row({
  measure: 'audio sink, equaliser and normaliser on, CPU per second of 48 kHz stereo',
  ours: `${ms(out.stereoOnMs)} (${(out.stereoOnMs / 10).toFixed(2)} % of a core)`,
  peerName: 'one core',
  peer: '1000 ms',
  ratio: out.stereoOnMs / 1000,
  goal: 0.01,
  note: `both off ${ms(out.stereoOffMs)}; 5.1 with both on ${ms(out.surroundOnMs)}`,
});
