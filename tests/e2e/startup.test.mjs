// Start-up and the window across runs; the program as it ships stops
// without a display and lets no WebDriver session take its window.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { describe, it } from 'node:test';

import { Driver, product } from './lib/driver.mjs';
import { programPids, windowColours } from './lib/page.mjs';
import { until } from './lib/tray.mjs';

describe('start-up', () => {
  it('stops with code 101 and says why when there is no display', () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(product, [], { env, timeout: 20000 });
    assert.equal(run.status, 101);
    assert.match(String(run.stderr), /^error while running ZVK: cannot open display/m);
  });

  it('lets no WebDriver session take its window, even when started with --automation', async () => {
    const abort = new AbortController();
    let driver = null;
    const starting = Driver.start({ binary: product, signal: abort.signal }).then(
      (d) => (driver = d),
      () => {},
    );
    const pid = await until(() => programPids(product)[0], 'the program', 60000);
    try {
      // The program shows its page while the session it was asked for never comes.
      await until(() => driver || windowColours(pid) > 1, 'the page drawn', 60000);
      assert.equal(driver, null, 'a WebDriver session took the window');
    } finally {
      abort.abort();
      await starting;
      await driver?.quit();
      if (programPids(product).includes(pid)) process.kill(pid);
    }
  });

  it('keeps size and position across a restart, but not visibility', async () => {
    let d = await Driver.start();
    try {
      await d.request('POST', d.s('/window/rect'), { x: 120, y: 60, width: 1200, height: 800 });
      await d.waitFor(async () => (await d.windowRect()).width === 1200, { what: 'the resize' });
    } finally {
      await d.quit();
    }
    d = await Driver.start();
    try {
      const rect = await d.windowRect();
      assert.deepEqual([rect.x, rect.y, rect.width, rect.height], [120, 60, 1200, 800]);
      // The smallest size holds whatever a page or the saved state asks.
      await d.request('POST', d.s('/window/rect'), { width: 800, height: 500 });
      const small = await d.windowRect();
      assert.ok(small.width >= 1100 && small.height >= 680, JSON.stringify(small));
    } finally {
      await d.quit();
    }
  });

  it('replaces confirm with a native box that answers through a promise', async () => {
    const d = await Driver.start();
    try {
      const kind = await d.execute(`
        const answer = window.confirm('Обновить?');
        return answer instanceof Promise ? 'promise' : typeof answer;`);
      assert.equal(kind, 'promise');
    } finally {
      await d.quit();
    }
  });
});
