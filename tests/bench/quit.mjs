// How long "Выйти из ZVK" takes, from the click in the tray to the end of the
// process, with a track playing, presence connected and downloads running
// (every task of the program then has to end first), side by side with the
// same program quitting with nothing running.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeBusy, runFolder, startDownloadsServer } from '../e2e/lib/busy.mjs';
import { repo } from '../e2e/lib/driver.mjs';
import { pageReady } from '../e2e/lib/page.mjs';
import * as service from '../e2e/lib/service.mjs';
import { Watcher, trayMenu, until } from '../e2e/lib/tray.mjs';
import { median, percentile, sleep } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';

// The busy program signs in: run again under the stand-in service.
if (!service.available) {
  const again = spawnSync(path.join(repo, 'scripts/with-service'), [process.execPath, fileURLToPath(import.meta.url)], {
    stdio: 'inherit',
  });
  process.exit(again.status ?? 1);
}

const runs = Number(process.env.ZVK_BENCH_RUNS || 9);
const GOAL_MS = 300;

const watcher = new Watcher();
await watcher.start();
const server = await startDownloadsServer();

// One quit: milliseconds from the click to the end of the process.
async function quit(busy) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-quit-bench-'));
  const folder = await runFolder(root);
  const seen = watcher.registrations();
  const d = await folder.start();
  try {
    const item = await watcher.item(seen);
    if (busy) await makeBusy(d, { peer: folder.peer, server });
    else await pageReady(d);
    const menu = await trayMenu(item);
    const clicked = Date.now();
    menu.click('Выйти из ZVK');
    const end = await until(folder.ended, 'the end of the program', 30000);
    if (end.status !== 0) throw new Error(`the program ended with ${end.status}`);
    return end.at - clicked;
  } finally {
    await d.quit();
    await folder.peer.close();
    fs.rmSync(root, { recursive: true, force: true });
    await sleep(500);
  }
}

try {
  const busy = [];
  const idle = [];
  for (let i = 0; i < runs; i++) {
    busy.push(await quit(true));
    idle.push(await quit(false));
  }
  const p90 = percentile(busy, 90);
  row({
    measure: `quit from the tray, playing, presence on, 3 of 6 downloads running (median of ${runs})`,
    ours: `${median(busy)} ms`,
    peerName: 'the same quit with nothing running',
    peer: `${median(idle)} ms`,
    ratio: median(busy) / median(idle),
    goalText: `p90 ≤ ${GOAL_MS} ms`,
    met: p90 <= GOAL_MS,
    note: `p90 ${p90} ms (nothing running: ${percentile(idle, 90)} ms); each run ${busy.join(', ')} ms`,
  });
} finally {
  watcher.stop();
  server.stop();
}
