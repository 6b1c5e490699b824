// Quitting from the tray while everything runs: playback, downloads over a
// slow loopback HTTPS server and Discord presence. The exit is stretched, as
// on a loaded machine: an exit handler of the test build waits a second after
// the program's static objects are gone, so a task still running then would
// crash the program every time. The program must end cleanly, keep every
// unfinished download resumable and leave no thread of its pools running.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { discordPeer } from './lib/discord.mjs';
import { Driver, program, repo } from './lib/driver.mjs';
import { byText, collect, element, invoke, pageReady, signIn } from './lib/page.mjs';
import * as service from './lib/service.mjs';
import { Watcher, trayMenu, until } from './lib/tray.mjs';

const APPLICATION_ID = '1000000000000000001';
const POOLS = ['zvk-rt', 'zvk-io'];

// The downloads' peer, serving with the stand-in service's certificate, which the program trusts.
async function startServer() {
  const tls = path.dirname(process.env.ZVK_CA_FILE);
  const proc = spawn('node', [path.join(repo, 'tests/helpers/downloads_server.mjs'), path.join(tls, 'server.pem'), path.join(tls, 'server.key')], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  const port = await until(() => /PORT (\d+)/.exec(out)?.[1], 'the downloads server');
  return { origin: `https://127.0.0.1:${port}`, stop: () => proc.stdin.end() };
}

// The names of a process's threads.
function threadNames(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).map((t) => {
      try {
        return fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
      } catch {
        return '';
      }
    });
  } catch {
    return [];
  }
}

describe('quitting while everything runs', { skip: !service.available && 'needs the stand-in service' }, () => {
  const watcher = new Watcher();
  let server;
  let peer;
  let root;
  before(async () => {
    await watcher.start();
    server = await startServer();
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-quit-'));
    fs.mkdirSync(path.join(root, 'run'), { mode: 0o700 });
    peer = await discordPeer(path.join(root, 'run', 'discord-ipc-0'));
  });
  after(async () => {
    watcher.stop();
    server?.stop();
    await peer?.close();
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('ends with code 0, no pool thread at exit, and every unfinished download resumable', async () => {
    const files = {
      exit: path.join(root, 'exit'),
      pid: path.join(root, 'pid'),
      stderr: path.join(root, 'stderr'),
      trace: path.join(root, 'trace'),
    };
    // The program runs under a wrapper that writes down how it ended.
    const wrapper = path.join(root, 'zvk');
    fs.writeFileSync(
      wrapper,
      `#!/bin/bash\n${JSON.stringify(program)} "$@" 2>>${JSON.stringify(files.stderr)} &\necho $! > ${JSON.stringify(files.pid)}\nwait $!\necho $? > ${JSON.stringify(files.exit)}\n`,
      { mode: 0o755 },
    );
    // A data folder of its own: the store holds this test's downloads only.
    const data = path.join(root, 'data');
    const store = path.join(data, 'ru.t7wen.zvk.desktop');
    const seen = watcher.registrations();
    const d = await Driver.start({
      binary: wrapper,
      env: {
        XDG_DATA_HOME: data,
        XDG_RUNTIME_DIR: path.join(root, 'run'),
        ZVK_TEST_DISCORD_APP_ID: APPLICATION_ID,
        ZVK_TRACE_FILE: files.trace,
        ZVK_TEST_EXIT_PAUSE_MS: '1000',
      },
    });
    const paths = ['paced', 'endless', 'paced', 'paced', 'endless', 'paced'];
    let pid;
    try {
      const item = await watcher.item(seen);
      await pageReady(d);
      pid = Number(fs.readFileSync(files.pid, 'utf8'));

      // Presence on, through the settings.
      await signIn(d);
      await d.click(await element(d, 'nav.sidebar button[aria-label="Профиль"]', 'the profile button'));
      await element(d, byText('h1', 'Профиль'), 'the settings page', 'xpath');
      await d.click(await element(d, `//button[contains(@class,'settings-row')][.//span[normalize-space()='Discord']]`, 'the Discord row', 'xpath'));
      await d.click(await element(d, 'input[aria-label="Показывать трек в Discord"]', 'the Discord switch'));
      await d.waitFor(() => d.execute(`return document.querySelector('[data-discord-status]')?.textContent === 'Подключено к Discord'`), {
        what: 'the connected text',
        timeout: 20000,
      });
      await d.execute(`document.querySelector('dialog.settings-dialog')?.close()`);

      // A track plays, and Discord shows it.
      await d.click(await element(d, 'nav.sidebar button[aria-label="Моя музыка"], nav.sidebar button[title="Моя музыка"]', 'the library'));
      await d.click(await element(d, `//button[starts-with(@aria-label,'Воспроизвести ')]`, 'a track row', 'xpath', 30000));
      await element(d, 'footer.player-bar button[aria-label="Пауза"]', 'the playing player bar', 'css selector', 30000);
      await d.waitFor(() => peer.activities().some((f) => f.body.args.activity), { what: 'the presence', timeout: 30000 });

      // Six downloads, three at a time: some end within a second, two never do.
      const events = await collect(d, 'zvk:downloads');
      for (const [i, name] of paths.entries()) {
        const track = {
          id: `quit-${i}`,
          title: `Quit ${i}`,
          streamUrl: `${server.origin}/audio/${name}.mp3`,
          artworkUrl: `${server.origin}/art/cover.jpg`,
        };
        assert.equal(await invoke(d, 'downloads_add', { track }), null);
      }
      await d.waitFor(
        async () => {
          const jobs = (await events()).at(-1)?.jobs ?? [];
          return jobs.some((j) => j.status === 'saved') && jobs.filter((j) => j.status === 'downloading' && j.bytes > 0).length >= 2;
        },
        { what: 'one download saved while others run', timeout: 30000 },
      );
      const running = threadNames(pid);
      for (const pool of POOLS) assert.ok(running.includes(pool), `${pool} threads while the program runs: ${running}`);

      (await trayMenu(item)).click('Выйти из ZVK');
      await until(() => fs.existsSync(files.exit) && fs.readFileSync(files.exit, 'utf8').trim(), 'the end of the program', 30000);
    } finally {
      await d.quit();
      if (pid && !fs.existsSync(files.exit)) process.kill(pid, 'SIGKILL');
    }

    const stderr = fs.existsSync(files.stderr) ? fs.readFileSync(files.stderr, 'utf8') : '';
    // 128 + the signal's number when a signal ended it.
    assert.equal(fs.readFileSync(files.exit, 'utf8').trim(), '0', stderr.slice(-2000));
    assert.doesNotMatch(stderr, /failed|terminate called|Aborted|Segmentation/);
    const trace = fs.readFileSync(files.trace, 'utf8');
    const atExit = /exit-threads (.*)/.exec(trace)?.[1].split(',');
    assert.ok(atExit, 'the exit handler ran');
    for (const pool of POOLS) assert.ok(!atExit.includes(pool), `no ${pool} thread at exit: ${atExit}`);
    assert.match(trace, /exit-end/, 'the exit went through its pause');

    // The store as the next start reads it: finished downloads kept, the
    // others resumable, and no partial file that no job names.
    const saved = JSON.parse(fs.readFileSync(path.join(store, 'downloads.json'), 'utf8'));
    assert.equal(saved.jobs.length, paths.length);
    for (const job of saved.jobs) {
      assert.ok(['queued', 'downloading', 'saved'].includes(job.status), JSON.stringify(job));
      assert.equal(job.error ?? null, null, JSON.stringify(job));
    }
    const savedIds = saved.jobs.filter((j) => j.status === 'saved').map((j) => j.id);
    assert.ok(savedIds.length >= 1);
    assert.deepEqual(saved.tracks.map((t) => t.localId).sort(), savedIds.sort());
    assert.ok(saved.jobs.some((j) => j.status !== 'saved'), 'the endless downloads were cut off');
    const ids = new Set(saved.jobs.map((j) => j.id));
    for (const file of fs.readdirSync(path.join(store, 'music'))) {
      assert.ok(ids.has(file.split('.')[0]), `${file} belongs to a job`);
      if (file.endsWith('.audio')) assert.ok(savedIds.includes(file.split('.')[0]), `${file} is a saved track's`);
    }
  });
});
