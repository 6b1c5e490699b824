// The desktop ends the program: a logout sends SIGTERM to every process of it
// at once (its web and network processes die there and then), a closed
// terminal sends SIGHUP, Ctrl+C SIGINT. Each ends it the orderly way, and what
// the listener just did is there at the next start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { alive, assetChunk, pageReady, programPidOf } from './lib/page.mjs';
import { processTree } from './lib/procs.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('the desktop ends the program', () => {
  let root;
  before(() => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-logout-'));
  });
  after(() => fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 }));

  // A data and a configuration folder of the test's own: the queue and the window's state
  // are this test's only.
  const start = (dir) =>
    Driver.start({ env: { XDG_DATA_HOME: path.join(dir, 'data'), XDG_CONFIG_HOME: path.join(dir, 'config') } });

  const entries = (count) =>
    Array.from({ length: count }, (_, i) => ({
      key: `logout-${i}`,
      track: { id: `logout-track-${i}`, artist: 'Исполнитель', title: `Песня ${i}`, streamUrl: null },
      source: 'server',
    }));

  const queueOf = (d) =>
    d.run(
      `const s = (await import(args[0])).appStore.getState();
       return { keys: s.queue.map((e) => e.key), ordered: s.ordered.map((e) => e.key), activeKey: s.activeKey };`,
      [assetChunk('store')],
    );

  it('a logout’s SIGTERM to every process 150 ms after a queue edit and a resize keeps both', async () => {
    const dir = fs.mkdtempSync(path.join(root, 'term-'));
    const rect = { x: 100, y: 70, width: 1300, height: 850 };
    const queue = entries(3).reverse();
    let d = await start(dir);
    try {
      await pageReady(d);
      const pid = programPidOf(d);
      await d.request('POST', d.s('/window/rect'), rect);
      await d.waitFor(async () => (await d.windowRect()).width === rect.width, { what: 'the resize' });
      await d.run(
        `(await import(args[0])).setAppState({ queue: args[1], ordered: [...args[1]].reverse(), activeKey: args[1][1].key });
         return true;`,
        [assetChunk('store'), queue],
      );
      await sleep(150);
      const tree = processTree(pid);
      assert.ok(tree.length >= 3, `the program and its web processes: ${tree}`);
      for (const p of tree) process.kill(p, 'SIGTERM');
      await d.waitFor(() => !alive(pid), { what: 'the end of the program', timeout: 20000 });
    } finally {
      await d.quit();
    }

    d = await start(dir);
    try {
      await pageReady(d);
      const kept = await d.waitFor(async () => {
        const state = await queueOf(d).catch(() => null);
        return state?.keys.length ? state : null;
      }, { what: 'the kept queue', timeout: 30000 });
      assert.deepEqual(kept, {
        keys: queue.map((e) => e.key),
        ordered: queue.map((e) => e.key).reverse(),
        activeKey: queue[1].key,
      });
      const shown = await d.windowRect();
      assert.deepEqual([shown.x, shown.y, shown.width, shown.height], [rect.x, rect.y, rect.width, rect.height]);
    } finally {
      await d.quit();
    }
  });

  for (const signal of ['SIGHUP', 'SIGINT']) {
    it(`${signal} ends the program the orderly way, its window's size kept`, async () => {
      const dir = fs.mkdtempSync(path.join(root, `${signal}-`));
      const width = signal === 'SIGHUP' ? 1240 : 1180;
      const d = await start(dir);
      try {
        await pageReady(d);
        const pid = programPidOf(d);
        await d.request('POST', d.s('/window/rect'), { x: 40, y: 30, width, height: 760 });
        await d.waitFor(async () => (await d.windowRect()).width === width, { what: 'the resize' });
        process.kill(pid, signal);
        await d.waitFor(() => !alive(pid), { what: 'the end of the program', timeout: 20000 });
      } finally {
        await d.quit();
      }
      const file = path.join(dir, 'config', 'ru.t7wen.zvk.desktop', '.window-state.json');
      const saved = JSON.parse(fs.readFileSync(file, 'utf8')).main;
      assert.deepEqual([saved.x, saved.y, saved.width, saved.height], [40, 30, width, 760]);
    });
  }
});
