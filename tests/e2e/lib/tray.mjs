// The tray seen from the session bus: a StatusNotifierWatcher stand-in that
// items register with, and the item's menu over com.canonical.dbusmenu.
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';

import { program } from './driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const watcherProgram = path.join(path.dirname(program), 'sni_watcher');

export async function until(fn, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export function gdbus(dest, objectPath, method, ...args) {
  const run = spawnSync('gdbus', ['call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, '--', ...args], {
    encoding: 'utf8',
  });
  if (run.status !== 0) throw new Error(`gdbus ${method}: ${run.stderr}`);
  return run.stdout;
}

export class Watcher {
  async start() {
    this.lines = [];
    this.proc = spawn(watcherProgram, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    this.proc.stdout.setEncoding('utf8');
    this.proc.stdout.on('data', (d) => this.lines.push(...d.split('\n').filter(Boolean)));
    await until(() => this.lines.includes('ready'), 'the watcher');
  }
  registrations() {
    return this.lines.filter((l) => l.startsWith('registered ')).length;
  }
  // The item registered after `seen` earlier registrations: {name, path}.
  async item(seen) {
    const line = await until(() => this.lines.filter((l) => l.startsWith('registered '))[seen], 'the tray item');
    const [, name, objectPath] = line.split(' ');
    return { name, path: objectPath };
  }
  stop() {
    this.proc?.kill();
  }
}

// The item's menu: its object path and a click on the entry with `label`.
export async function trayMenu(item) {
  const menu = /objectpath '([^']+)'/.exec(
    gdbus(item.name, item.path, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu'),
  )[1];
  const ids = await until(() => {
    const layout = gdbus(item.name, menu, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
    const found = new Map();
    for (const m of layout.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
      const label = /'label': <'([^']*)'>/.exec(m[2]);
      if (label) found.set(label[1], Number(m[1]));
    }
    return found.size >= 4 ? found : null;
  }, 'the menu items');
  return {
    click(label) {
      gdbus(item.name, menu, 'com.canonical.dbusmenu.Event', String(ids.get(label)), 'clicked', '<int32 0>', '0');
    },
  };
}
