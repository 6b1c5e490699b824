// WebDriver attached to a copy of the program the test starts itself, through the program's
// inspector server. WebKitWebDriver ends a session when the page's web process ends ("page
// crash"); attached, a new session reaches the same running program again.
import { spawn } from 'node:child_process';

import { Driver, freePort, program } from './driver.mjs';
import { processTree } from './procs.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

export class AttachedDriver extends Driver {
  static async start({ args = [], env = {} } = {}) {
    const inspector = await freePort();
    const app = spawn(program, ['--automation', ...args], {
      env: { ...process.env, ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
      stdio: 'ignore',
    });
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspector}`], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const driver = new AttachedDriver(`http://127.0.0.1:${port}`, proc);
    driver.app = app;
    try {
      await driver.attach();
    } catch (error) {
      await driver.quit();
      throw error;
    }
    return driver;
  }

  // A new session on the running program; the program's inspector server may take a moment.
  async attach(timeout = 30000) {
    const end = Date.now() + timeout;
    for (;;) {
      try {
        const created = await this.request('POST', '/session', { capabilities: {} });
        this.session = created.sessionId;
        return;
      } catch (error) {
        if (Date.now() > end) throw new Error(`no session on the program: ${error.message}`);
        await sleep(250);
      }
    }
  }

  // The program's process id.
  get pid() {
    return this.app.pid;
  }

  async quit() {
    const started = [...processTree(this.app.pid), ...processTree(this.proc.pid).slice(1)];
    try {
      if (this.session) await this.request('DELETE', this.s(''));
    } catch {}
    this.proc.kill();
    this.app.kill('SIGTERM');
    for (let i = 0; i < 50 && started.some(alive); i++) await sleep(100);
    for (const pid of started.filter(alive)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
    this.proc.stderr?.destroy();
  }
}
