// Quitting from the tray while everything runs: playback, downloads over a
// slow loopback HTTPS server and Discord presence. The exit is stretched, as
// on a loaded machine: an exit handler of the test build waits a second after
// the program's static objects are gone, so a task still running then would
// crash the program every time. The program must end cleanly, keep every
// unfinished download resumable and leave no thread of its pools running.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { DOWNLOADS, makeBusy, runFolder, startDownloadsServer, threadNames } from './lib/busy.mjs';
import { processName, processTree } from './lib/procs.mjs';
import * as service from './lib/service.mjs';
import { Watcher, trayMenu, until } from './lib/tray.mjs';

const POOLS = ['zvk-rt', 'zvk-io'];

describe('quitting while everything runs', { skip: !service.available && 'needs the stand-in service' }, () => {
  const watcher = new Watcher();
  let server;
  let root;
  before(async () => {
    await watcher.start();
    server = await startDownloadsServer();
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-quit-'));
  });
  after(() => {
    watcher.stop();
    server?.stop();
    // The web processes of a program that failed may still be writing.
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  });

  // The page answers the quit request at once, or never (its web process is
  // stopped): then the fallback timer ends the program after 2.5 s.
  for (const pageAnswers of [true, false]) {
    const way = pageAnswers ? 'the page answers' : 'the page never answers';
    it(`${way}: ends with code 0, no pool thread at exit, and every unfinished download resumable`, async () => {
      const folder = await runFolder(fs.mkdtempSync(path.join(root, 'run-')));
      const seen = watcher.registrations();
      const d = await folder.start({ ZVK_TEST_EXIT_PAUSE_MS: '1000' });
      let pid;
      let frozen = [];
      try {
        const item = await watcher.item(seen);
        await makeBusy(d, { peer: folder.peer, server });
        pid = folder.pid();
        const running = threadNames(pid);
        for (const pool of POOLS) assert.ok(running.includes(pool), `${pool} threads while the program runs: ${running}`);
        if (!pageAnswers) {
          frozen = processTree(pid).filter((p) => processName(p) === 'WebKitWebProces');
          assert.ok(frozen.length > 0, 'no web process found');
          for (const p of frozen) process.kill(p, 'SIGSTOP');
        }

        (await trayMenu(item)).click('Выйти из ZVK');
        await until(folder.ended, 'the end of the program', 30000);
      } finally {
        for (const p of frozen) {
          try {
            process.kill(p, 'SIGKILL');
          } catch {}
        }
        await d.quit();
        if (pid && !folder.ended()) process.kill(pid, 'SIGKILL');
        await folder.peer.close();
      }
      assertCleanEnd(folder);
    });
  }
});

// The end of a run: code 0 and a quiet stderr, no pool thread once the exit
// handlers run, and the store as the next start reads it (finished downloads
// kept, the others resumable, no file that no job names).
function assertCleanEnd({ files, ended }) {
  const stderr = fs.existsSync(files.stderr) ? fs.readFileSync(files.stderr, 'utf8') : '';
  // 128 + the signal's number when a signal ended it.
  assert.equal(ended().status, 0, stderr.slice(-2000));
  assert.doesNotMatch(stderr, /failed|terminate called|Aborted|Segmentation/);
  const trace = fs.readFileSync(files.trace, 'utf8');
  const atExit = /exit-threads (.*)/.exec(trace)?.[1].split(',');
  assert.ok(atExit, 'the exit handler ran');
  for (const pool of POOLS) assert.ok(!atExit.includes(pool), `no ${pool} thread at exit: ${atExit}`);
  assert.match(trace, /exit-end/, 'the exit went through its pause');

  const saved = JSON.parse(fs.readFileSync(path.join(files.store, 'downloads.json'), 'utf8'));
  assert.equal(saved.jobs.length, DOWNLOADS.length);
  for (const job of saved.jobs) {
    assert.ok(['queued', 'downloading', 'saved'].includes(job.status), JSON.stringify(job));
    assert.equal(job.error ?? null, null, JSON.stringify(job));
  }
  const savedIds = saved.jobs.filter((j) => j.status === 'saved').map((j) => j.id);
  assert.ok(savedIds.length >= 1);
  assert.deepEqual(saved.tracks.map((t) => t.localId).sort(), [...savedIds].sort());
  assert.ok(saved.jobs.some((j) => j.status !== 'saved'), 'the endless downloads were cut off');
  const ids = new Set(saved.jobs.map((j) => j.id));
  for (const file of fs.readdirSync(path.join(files.store, 'music'))) {
    const id = file.split('.')[0];
    assert.ok(ids.has(id), `${file} belongs to a job`);
    if (!file.endsWith('.part')) assert.ok(savedIds.includes(id), `${file} is a saved track's`);
  }
}
