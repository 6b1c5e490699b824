// A small WebDriver client for WebKitWebDriver driving the real program.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { processTree } from './procs.mjs';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
// The program built for tests (with its trace file and scripted dialogs);
// `product` is what ships.
export const program = process.env.ZVK_PROGRAM || path.join(repo, 'build/zvk-testing');
export const product = path.join(repo, 'build/zvk');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Driver {
  // `binary`: what WebKitWebDriver starts instead of the program (a wrapper);
  // `signal` gives up waiting for the session.
  static async start({ args = [], env = {}, binary = program, signal } = {}) {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    proc.stderr.on('data', (d) => (stderr += d));
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        const res = await fetch(`${base}/status`);
        if (res.ok) break;
      } catch {}
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${stderr}`);
      await sleep(100);
    }
    const driver = new Driver(base, proc);
    try {
      const created = await driver.request(
        'POST',
        '/session',
        { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } } } },
        signal,
      );
      driver.session = created.sessionId;
    } catch (error) {
      proc.kill();
      throw error;
    }
    return driver;
  }

  constructor(base, proc) {
    this.base = base;
    this.proc = proc;
  }

  async request(method, url, body, signal) {
    const res = await fetch(this.base + url, {
      method,
      signal,
      headers: body ? { 'content-type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json();
    if (!res.ok) {
      const error = new Error(`${method} ${url}: ${json.value?.error}: ${json.value?.message}`);
      error.webdriver = json.value;
      throw error;
    }
    return json.value;
  }

  s(url) {
    return `/session/${this.session}${url}`;
  }

  execute(script, args = []) {
    return this.request('POST', this.s('/execute/sync'), { script, args });
  }

  // `script` is an async function body; its resolved value is returned.
  run(script, args = []) {
    return this.request('POST', this.s('/execute/async'), {
      script: `const done = arguments[arguments.length - 1];
        (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1))
          .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) }));`,
      args,
    }).then((r) => {
      if (!r.ok) throw new Error(r.e);
      return r.v;
    });
  }

  navigate(url) {
    return this.request('POST', this.s('/url'), { url });
  }
  title() {
    return this.request('GET', this.s('/title'));
  }
  windowRect() {
    return this.request('GET', this.s('/window/rect'));
  }
  windowHandles() {
    return this.request('GET', this.s('/window/handles'));
  }

  // Elements: `using` is a WebDriver locator strategy ('css selector', 'xpath').
  async find(value, using = 'css selector') {
    const found = await this.request('POST', this.s('/element'), { using, value });
    return found[ELEMENT];
  }
  click(element) {
    return this.request('POST', this.s(`/element/${element}/click`), {});
  }
  type(element, text) {
    return this.request('POST', this.s(`/element/${element}/value`), { text });
  }

  // `detail`, when given, tells what was seen instead at the timeout (a player's state, say).
  async waitFor(fn, { timeout = 10000, interval = 100, what = 'condition', detail } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) {
        let seen = '';
        if (detail) seen = `; seen instead: ${await Promise.resolve().then(detail).then(JSON.stringify, (e) => `(${e.message})`)}`;
        throw new Error(`timed out waiting for ${what} after ${timeout / 1000} s${seen}`);
      }
      await sleep(interval);
    }
  }

  // What the driver started for the session: the program and its web processes.
  startedProcesses() {
    return processTree(this.proc.pid).slice(1);
  }

  // Ends the session and every process the driver started for it. A program
  // that outlives its session (a window that never closes) would keep the
  // driver's pipe open, and this test process with it: what is left a few
  // seconds on is killed.
  async quit() {
    const started = this.startedProcesses();
    try {
      if (this.session) await this.request('DELETE', this.s(''));
    } catch {}
    this.proc.kill();
    const alive = (pid) => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    for (let i = 0; i < 50 && started.some(alive); i++) await sleep(100);
    for (const pid of started.filter(alive)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
    this.proc.stderr?.destroy();
  }
}
