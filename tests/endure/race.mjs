// The race campaign: the program's downloads (tests/helpers/downloads_stress)
// in a build with TSan, under load from every side at once for SECONDS: adds,
// cancels and removals keep three downloads going against nginx over HTTPS on
// loopback, four readers look stored tracks up and read them as the media
// endpoint does, and the page's list and jobs commands run alongside. The first
// data race TSan sees ends the run with its report.
// Usage (scripts/endure race does this): BUILD=build-tsan node tests/endure/race.mjs [SECONDS]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { repo } from '../e2e/lib/driver.mjs';
import { openBench } from './kill.mjs';

const seconds = Number(process.argv[2] ?? 600);
const build = path.resolve(repo, process.env.BUILD ?? 'build-tsan');
const bench = await openBench({ rate: '8m' });
// Eight tracks, half with artwork; the helper gives each add an id of its own.
const tracks = Array.from({ length: 8 }, (_, i) => ({
  id: `race-${i}`,
  title: `Track ${i}`,
  streamUrl: bench.audio[i % bench.audio.length],
  ...(i % 2 ? { artworkUrl: bench.artwork[i % bench.artwork.length] } : {}),
}));
const plan = path.join(bench.root, 'plan.json');
fs.writeFileSync(plan, JSON.stringify({ tracks }));
const dir = path.join(bench.root, 'data');
fs.mkdirSync(dir);
const helper = spawn(path.join(build, 'downloads_stress'), [...bench.common, '--plan', plan, '--seconds', String(seconds), dir], {
  stdio: 'inherit',
});
const code = await new Promise((resolve) => helper.on('exit', (c, signal) => resolve(c ?? signal)));
bench.stop();
console.log(code === 0 ? `race: ${seconds} s, no data race` : `race: the helper ended with ${code}`);
process.exit(code === 0 ? 0 : 1);
