// zvk links (second launch through the desktop's handler, cold start) and
// the tray menu over D-Bus, against the real program.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, program } from './lib/driver.mjs';
import { pageReady, visibility } from './lib/page.mjs';
import { clickItem as click, gdbus, menuOf, until, Watcher } from './lib/tray.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('deep links', () => {
  let d;
  before(async () => {
    d = await Driver.start();
    await pageReady(d);
    await d.run(`window.__nav = []; await window.__ZVK__.listen('zvk:navigate', (p) => window.__nav.push(p)); return true;`);
  });
  after(async () => {
    await d?.quit();
  });

  it('registers the program as the handler of zvk links', () => {
    const query = spawnSync('xdg-mime', ['query', 'default', 'x-scheme-handler/zvk'], { encoding: 'utf8' });
    assert.equal(query.stdout.trim(), 'ru.t7wen.zvk.desktop.desktop');
  });

  it('a link opened while the program runs shows the window, navigates and is pending once', async () => {
    await d.run(`await window.__ZVK__.invoke('plugin:window|hide'); return true;`);
    await d.waitFor(async () => (await visibility(d)) === 'hidden', { what: 'the hide' });
    const opened = spawnSync('xdg-open', ['zvk://search?q=abc'], { encoding: 'utf8', timeout: 20000 });
    assert.equal(opened.status, 0, opened.stderr);
    await d.waitFor(() => d.execute('return window.__nav.includes("/search?q=abc")'), { what: 'zvk:navigate', timeout: 20000 });
    assert.equal(await visibility(d), 'visible');
    assert.equal(await d.execute('return location.pathname + location.search'), '/search?q=abc');
    assert.equal(await d.run(`return await window.__ZVK__.invoke('take_pending_link');`), '/search?q=abc');
    assert.equal(await d.run(`return await window.__ZVK__.invoke('take_pending_link');`), null);
  });

  it('a rejected link or a launch without one only shows the window', async () => {
    const before = await d.execute('return window.__nav.length');
    for (const args of [['zvk://search?q=a..b'], ['zvk://Home'], ['zvk://home', 'zvk://library'], []]) {
      await d.run(`await window.__ZVK__.invoke('plugin:window|hide'); return true;`);
      await d.waitFor(async () => (await visibility(d)) === 'hidden', { what: 'the hide' });
      const launch = spawnSync(program, args, { encoding: 'utf8', timeout: 20000 });
      assert.equal(launch.status, 0, launch.stderr);
      await d.waitFor(async () => (await visibility(d)) === 'visible', { what: `the window for ${JSON.stringify(args)}` });
    }
    await sleep(300);
    assert.equal(await d.execute('return window.__nav.length'), before);
    assert.equal(await d.run(`return await window.__ZVK__.invoke('take_pending_link');`), null);
  });
});

describe('cold start with a link', () => {
  it('with --minimized keeps the window hidden and leaves the path for the page', async () => {
    const d = await Driver.start({ args: ['zvk://library', '--minimized'] });
    try {
      await pageReady(d);
      assert.equal(await visibility(d), 'hidden');
      // The page takes the pending path when it loads and goes there.
      await d.waitFor(async () => (await d.execute('return location.pathname')) === '/library', { what: 'the pending page' });
      assert.equal(await d.run(`return await window.__ZVK__.invoke('take_pending_link');`), null);
      assert.equal(await visibility(d), 'hidden');
    } finally {
      await d.quit();
    }
  });
});

describe('tray', () => {
  const watcher = new Watcher();
  before(() => watcher.start());
  after(() => watcher.stop());

  it('shows its menu over D-Bus; the media items reach the page and the secondary activation opens the window', async () => {
    const seen = watcher.registrations();
    const d = await Driver.start();
    try {
      const item = await watcher.item(seen);
      const title = gdbus(item.name, item.path, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Title');
      assert.match(title, /'ZVK — музыка рядом'/);
      assert.match(gdbus(item.name, item.path, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Id'), /'main'/);
      const { menu, items } = await menuOf(item);
      assert.deepEqual(
        items.map((i) => i.label ?? '-'),
        ['Открыть ZVK', 'Пауза / продолжить', 'Следующий трек', '-', 'Выйти из ZVK'],
      );

      await pageReady(d);
      await d.run(`window.__media = []; await window.__ZVK__.listen('zvk:media', (p) => window.__media.push(p)); return true;`);
      await d.run(`await window.__ZVK__.invoke('plugin:window|hide'); return true;`);
      await d.waitFor(async () => (await visibility(d)) === 'hidden', { what: 'the hide' });
      click(item, menu, items[1].id);
      click(item, menu, items[2].id);
      await d.waitFor(() => d.execute('return window.__media.length === 2'), { what: 'zvk:media' });
      assert.deepEqual(await d.execute('return window.__media'), ['toggle', 'next']);
      assert.equal(await visibility(d), 'hidden');

      gdbus(item.name, item.path, 'org.kde.StatusNotifierItem.SecondaryActivate', '0', '0');
      await d.waitFor(async () => (await visibility(d)) === 'visible', { what: 'the window after activation' });
    } finally {
      await d.quit();
    }
  });

  it('stops start-up with code 101 when the tray cannot be built', () => {
    // Without a session bus the indicator has nowhere to live.
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zvk-bus' };
    const run = spawnSync(program, [], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(run.status, 101);
    assert.match(run.stderr, /^Failed to setup app: error encountered during setup hook: tray: /m);
  });

  // The program started directly, so its exit code is ours to read.
  async function startDirect() {
    const trace = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-tray-')), 'trace.txt');
    const seen = watcher.registrations();
    const proc = spawn(program, [], { env: { ...process.env, ZVK_TRACE_FILE: trace }, stdio: 'ignore' });
    const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
    const item = await watcher.item(seen);
    await until(() => fs.existsSync(trace) && fs.readFileSync(trace, 'utf8').includes('page-ready'), 'page-ready', 30000);
    const { menu, items } = await menuOf(item);
    return { proc, exited, item, menu, quit: items.find((i) => i.label === 'Выйти из ZVK') };
  }

  function webProcesses(pid) {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
        if (/^PPid:\s+(\d+)$/m.exec(status)?.[1] === String(pid) && /^Name:\s+WebKitWebProces/m.test(status)) found.push(Number(entry));
      } catch {}
    }
    return found;
  }

  it('quit ends the program with code 0 when the page never answers', async () => {
    const run = await startDirect();
    const frozen = webProcesses(run.proc.pid);
    assert.ok(frozen.length > 0, 'no web process found');
    for (const pid of frozen) process.kill(pid, 'SIGSTOP');
    try {
      click(run.item, run.menu, run.quit.id);
      const outcome = await Promise.race([run.exited, sleep(20000).then(() => ({ code: 'still running' }))]);
      assert.deepEqual(outcome, { code: 0, signal: null });
    } finally {
      for (const pid of frozen) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
      run.proc.kill('SIGKILL');
    }
  });

  it('quit ends the program with code 0 when the page answers', async () => {
    const run = await startDirect();
    try {
      click(run.item, run.menu, run.quit.id);
      const outcome = await Promise.race([run.exited, sleep(20000).then(() => ({ code: 'still running' }))]);
      assert.deepEqual(outcome, { code: 0, signal: null });
    } finally {
      run.proc.kill('SIGKILL');
    }
  });
});
