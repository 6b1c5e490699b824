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

// The menu's items in order as {id, label} ({type: 'separator'} for separators).
export function menuItems(layout) {
  const items = [];
  for (const m of layout.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    const props = m[2];
    const label = /'label': <'([^']*)'>/.exec(props);
    if (/'type': <'separator'>/.test(props)) items.push({ id: Number(m[1]), type: 'separator' });
    else items.push({ id: Number(m[1]), label: label ? label[1] : '' });
  }
  return items;
}

// The item's menu object path and its items.
export async function menuOf(item) {
  const menu = /objectpath '([^']+)'/.exec(
    gdbus(item.name, item.path, 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu'),
  )[1];
  // The menu is exported as soon as the item is, but filled on the next loop turn.
  const items = await until(() => {
    const found = menuItems(gdbus(item.name, menu, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]'));
    return found.length >= 5 ? found : null;
  }, 'the menu items');
  return { menu, items };
}

export function clickItem(item, menu, id) {
  gdbus(item.name, menu, 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<int32 0>', '0');
}

// The item's menu, clicked by an entry's label.
export async function trayMenu(item) {
  const { menu, items } = await menuOf(item);
  return {
    click(label) {
      clickItem(item, menu, items.find((i) => i.label === label).id);
    },
  };
}
