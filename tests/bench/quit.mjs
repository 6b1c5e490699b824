// How long "Выйти из ZVK" takes, from the click in the tray to the end of the
// process, with a track playing, presence connected and downloads running
// (every task of the program then has to end first), and with an import of
// large files copying, side by side with the same program quitting with
// nothing running.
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
const IMPORT_GOAL_MS = 1500;
const IMPORT_FILE_BYTES = 2 ** 30;

const watcher = new Watcher();
await watcher.start();
const server = await startDownloadsServer();

// Five large files picked for import (sparse: their copies are not), the
// dialog's answer naming them.
function importFiles(root) {
  const picked = path.join(root, 'picked');
  fs.mkdirSync(picked);
  const files = [1, 2, 3, 4, 5].map((i) => path.join(picked, `Artist - Song ${i}.flac`));
  for (const file of files) {
    fs.writeFileSync(file, '');
    fs.truncateSync(file, IMPORT_FILE_BYTES);
  }
  const answers = path.join(root, 'dialog-answers');
  fs.writeFileSync(answers, `${JSON.stringify(files)}\n`);
  return answers;
}

// Starts the import and returns once its first copy is whole; after the quit,
// checks that every file left in the music folder is a stored track's.
async function copying(d, folder) {
  const music = path.join(folder.files.store, 'music');
  // A copy is whole once it has its own name, not the partial one it is written under.
  const whole = (f) => !f.endsWith('.part');
  const sizes = () =>
    fs.existsSync(music)
      ? fs.readdirSync(music).filter(whole).map((f) => fs.statSync(path.join(music, f), { throwIfNoEntry: false })?.size)
      : [];
  await pageReady(d);
  await d.execute(`window.__ZVK__.invoke('import_audio', {})`);
  await until(() => sizes().includes(IMPORT_FILE_BYTES), 'the first copy', 60000);
  return () => {
    const stored = JSON.parse(fs.readFileSync(path.join(folder.files.store, 'downloads.json'), 'utf8'));
    const named = new Set(stored.tracks.map((t) => t.file));
    const unnamed = fs.readdirSync(music).filter((f) => !named.has(f));
    if (unnamed.length || named.size === 0) throw new Error(`after the quit: stored ${named.size}, unnamed ${unnamed}`);
  };
}

// One quit: milliseconds from the click to the end of the process. `kind` is
// 'busy', 'import' or 'idle'.
async function quit(kind) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-quit-bench-'));
  const folder = await runFolder(root);
  const seen = watcher.registrations();
  const d = await folder.start(kind === 'import' ? { ZVK_TEST_DIALOG_ANSWERS: importFiles(root) } : {});
  try {
    const item = await watcher.item(seen);
    let check = () => {};
    if (kind === 'busy') await makeBusy(d, { peer: folder.peer, server });
    else if (kind === 'import') check = await copying(d, folder);
    else await pageReady(d);
    const menu = await trayMenu(item);
    const clicked = Date.now();
    menu.click('Выйти из ZVK');
    const end = await until(folder.ended, 'the end of the program', 30000);
    if (end.status !== 0) throw new Error(`the program ended with ${end.status}`);
    check();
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
  const importing = [];
  const idle = [];
  for (let i = 0; i < runs; i++) {
    busy.push(await quit('busy'));
    importing.push(await quit('import'));
    idle.push(await quit('idle'));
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
  const importP90 = percentile(importing, 90);
  row({
    measure: `quit from the tray while an import copies five 1 GiB files, after the first (median of ${runs})`,
    ours: `${median(importing)} ms`,
    peerName: 'the same quit with nothing running',
    peer: `${median(idle)} ms`,
    ratio: median(importing) / median(idle),
    goalText: `p90 ≤ ${IMPORT_GOAL_MS} ms`,
    met: importP90 <= IMPORT_GOAL_MS,
    note: `p90 ${importP90} ms; each run ${importing.join(', ')} ms; the finished copies stored, no other file left`,
  });
} finally {
  watcher.stop();
  server.stop();
}
