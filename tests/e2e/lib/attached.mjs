// WebDriver attached to a copy of the program the test starts itself, through the program's
// inspector server. WebKitWebDriver ends a session when the page's web process ends ("page
// crash"); attached, a new session reaches the same running program again.
import { spawn } from 'node:child_process';

import { Driver, freePort, program } from './driver.mjs';
import { processTree } from './procs.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

  startedProcesses() {
    return this.listed ?? [...processTree(this.app.pid), ...super.startedProcesses()];
  }

  // The program quits as a logout ends it; what is left a few seconds on is killed. Its
  // processes are listed first, while the web processes are still its children.
  quit() {
    this.listed = this.startedProcesses();
    this.app.kill('SIGTERM');
    return super.quit();
  }
}
