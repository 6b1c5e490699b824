// The program busy with everything a quit has to end: a track playing, Discord
// presence connected, and downloads from a slow loopback HTTPS server, some
// ending within a second and some never. The program runs under a wrapper
// that writes down its process id, how it ended and when.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Driver, program, repo } from './driver.mjs';
import { discordPeer, discordStatusText, openDiscord } from './discord.mjs';
import { collect, element, invoke, openSettings, pageReady } from './page.mjs';
import { until } from './tray.mjs';

export const APPLICATION_ID = '1000000000000000001';
export const DOWNLOADS = ['paced', 'endless', 'paced', 'paced', 'endless', 'paced'];

// The downloads' peer, serving with the stand-in service's certificate, which the program trusts.
export async function startDownloadsServer() {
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
export function threadNames(pid) {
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

// One run's folder: the wrapper, its records, a data folder of its own (the
// store holds this run's downloads only) and a runtime folder with the
// Discord peer's socket.
export async function runFolder(root) {
  fs.mkdirSync(path.join(root, 'run'), { recursive: true, mode: 0o700 });
  const files = {
    exit: path.join(root, 'exit'),
    pid: path.join(root, 'pid'),
    stderr: path.join(root, 'stderr'),
    trace: path.join(root, 'trace'),
    store: path.join(root, 'data', 'ru.t7wen.zvk.desktop'),
    wrapper: path.join(root, 'zvk'),
  };
  // The exit line: the status (128 + the signal's number when one ended it) and the time in ms.
  fs.writeFileSync(
    files.wrapper,
    `#!/bin/bash\n${JSON.stringify(program)} "$@" 2>>${JSON.stringify(files.stderr)} &\necho $! > ${JSON.stringify(files.pid)}\nwait $!\nstatus=$?\necho "$status $(date +%s%3N)" > ${JSON.stringify(files.exit)}\n`,
    { mode: 0o755 },
  );
  const peer = await discordPeer(path.join(root, 'run', 'discord-ipc-0'));
  const start = (env = {}) =>
    Driver.start({
      binary: files.wrapper,
      env: {
        XDG_DATA_HOME: path.join(root, 'data'),
        XDG_RUNTIME_DIR: path.join(root, 'run'),
        ZVK_TEST_DISCORD_APP_ID: APPLICATION_ID,
        ZVK_TRACE_FILE: files.trace,
        ...env,
      },
    });
  // { status, at } once the program has ended, else null.
  const ended = () => {
    const line = fs.existsSync(files.exit) ? fs.readFileSync(files.exit, 'utf8').trim() : '';
    if (!line) return null;
    const [status, at] = line.split(' ').map(Number);
    return { status, at };
  };
  const pid = () => Number(fs.readFileSync(files.pid, 'utf8'));
  return { files, peer, start, ended, pid };
}

// Signs in, switches presence on, plays a track, and starts the downloads;
// returns once one download is saved while others run.
export async function makeBusy(d, { peer, server }) {
  await pageReady(d);
  await openSettings(d);
  await d.click(await openDiscord(d));
  await d.waitFor(async () => (await discordStatusText(d)) === 'Подключено к Discord', { what: 'the connected text', timeout: 20000 });
  await d.execute(`document.querySelector('dialog.settings-dialog')?.close()`);

  // A track plays, and Discord shows it.
  await d.click(await element(d, 'nav.sidebar button[aria-label="Моя музыка"], nav.sidebar button[title="Моя музыка"]', 'the library'));
  await d.click(await element(d, `//button[starts-with(@aria-label,'Воспроизвести ')]`, 'a track row', 'xpath', 30000));
  await element(d, 'footer.player-bar button[aria-label="Пауза"]', 'the playing player bar', 'css selector', 30000);
  await d.waitFor(() => peer.activities().some((f) => f.body.args.activity), { what: 'the presence', timeout: 30000 });

  // Three at a time: some end within a second, two never do.
  const events = await collect(d, 'zvk:downloads');
  for (const [i, name] of DOWNLOADS.entries()) {
    const track = {
      id: `busy-${i}`,
      title: `Busy ${i}`,
      streamUrl: `${server.origin}/audio/${name}.mp3`,
      artworkUrl: `${server.origin}/art/cover.jpg`,
    };
    await invoke(d, 'downloads_add', { track });
  }
  await d.waitFor(
    async () => {
      const jobs = (await events()).at(-1)?.jobs ?? [];
      return jobs.some((j) => j.status === 'saved') && jobs.filter((j) => j.status === 'downloading' && j.bytes > 0).length >= 2;
    },
    { what: 'one download saved while others run', timeout: 30000 },
  );
}
