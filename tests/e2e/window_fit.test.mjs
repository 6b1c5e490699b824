// The window on screens smaller than its configured size and than its minimum: a
// 1366×768 screen with a 32-pixel panel at the bottom, then a 1024×600 one. The first
// window fits the work area with its buttons and its player bar on the screen, the
// page shows the player (never the phone notice), and the window's edge resizes it;
// the next start, on the smaller screen, fits the size and place the last one saved.
// Each screen is an X server of that size of the test's own.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, program } from './lib/driver.mjs';
import { pageReady, programPidOf, signIn } from './lib/page.mjs';
import { until } from './lib/tray.mjs';

const x11Window = path.join(path.dirname(program), 'x11_window');

// An X server of the given size on a free display; answers its name and its process.
async function screen(width, height) {
  for (let n = 150; n < 200; n++) {
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    // No reset when the last client goes: the work area set before the program starts stays.
    const server = spawn('Xvfb', [`:${n}`, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
      stdio: 'ignore',
    });
    const ready = await until(() => fs.existsSync(`/tmp/.X11-unix/X${n}`) || server.exitCode !== null, 'the X server')
      .then(() => server.exitCode === null);
    if (ready) return { display: `:${n}`, server };
  }
  throw new Error('no free X display');
}

// The program's window as the X server has it (no window manager runs: what the
// program asks is what is shown).
function windowOnScreen(pid, display) {
  const env = { ...process.env, DISPLAY: display };
  const id = spawnSync(x11Window, ['id', String(pid)], { env, encoding: 'utf8' }).stdout.trim();
  if (!id) return null;
  const geometry = spawnSync('xdotool', ['getwindowgeometry', '--shell', id], { env, encoding: 'utf8' }).stdout;
  const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(geometry)?.[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

// The window's buttons and the player bar as the page draws them, with whether each is
// the element found at its centre; and whether the phone notice took the page.
const pageLayout = (d) =>
  d.execute(`
    const of = (selector) => {
      const el = document.querySelector(selector);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, found: !!hit && (el === hit || el.contains(hit)) };
    };
    return {
      width: innerWidth,
      height: innerHeight,
      notice: !!document.querySelector('.desktop-notice'),
      controls: {
        minimise: of('.titlebar .window-controls button[aria-label="Свернуть окно"]'),
        maximise: of('.titlebar .window-controls button[aria-label="Развернуть окно"]'),
        close: of('.titlebar .window-close'),
        bar: of('footer.player-bar'),
        play: of('footer.player-bar .play-button'),
        queue: of('footer.player-bar button[aria-label="Очередь воспроизведения"]'),
      },
    };`);

// The whole window inside `area`, and each control drawn whole inside it and found at its centre.
async function assertFits(d, pid, display, area) {
  const shown = windowOnScreen(pid, display);
  const where = JSON.stringify(shown);
  assert.ok(shown.x >= area.x && shown.y >= area.y, `the window starts off the work area: ${where}`);
  assert.ok(shown.x + shown.width <= area.x + area.width, `the window's right edge is off the work area: ${where}`);
  assert.ok(shown.y + shown.height <= area.y + area.height, `the window's bottom edge is off the work area: ${where}`);
  const page = await d.waitFor(
    async () => {
      const layout = await pageLayout(d);
      return layout.width === shown.width && layout.height === shown.height && layout.controls.bar ? layout : null;
    },
    { what: 'the page laid out in the whole window', detail: () => pageLayout(d) },
  );
  assert.equal(page.notice, false, 'the phone notice took the page');
  for (const [name, r] of Object.entries(page.controls)) {
    assert.ok(r, `${name} is not drawn`);
    const inside = r.left >= 0 && r.top >= 0 && r.right <= page.width && r.bottom <= page.height;
    assert.ok(inside && r.found, `${name} is not wholly on the screen: ${JSON.stringify(r)} in ${where}`);
  }
  return shown;
}

describe('the window on small screens', () => {
  let dir;
  const servers = [];
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-fit-'));
  });
  after(() => {
    for (const s of servers) s.kill();
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  });

  // The window's state and the sign-in are this test's own, kept from one screen to the next.
  const start = (display) =>
    Driver.start({
      env: { DISPLAY: display, XDG_DATA_HOME: path.join(dir, 'data'), XDG_CONFIG_HOME: path.join(dir, 'config') },
    });

  it('1366×768 with a panel: the first window fills the work area, buttons and player bar on it, and its edge resizes it', async () => {
    const { display, server } = await screen(1366, 768);
    servers.push(server);
    const area = { x: 0, y: 0, width: 1366, height: 736 };
    const set = spawnSync(x11Window, ['workarea', '0', '0', '1366', '736'], { env: { ...process.env, DISPLAY: display } });
    assert.equal(set.status, 0, String(set.stderr));
    const d = await start(display);
    try {
      await pageReady(d);
      await signIn(d);
      const pid = programPidOf(d);
      const shown = await assertFits(d, pid, display, area);
      assert.deepEqual([shown.width, shown.height], [1366, 736]);

      // The left edge, dragged 120 pixels right, as a hand does with the pointer.
      const env = { ...process.env, DISPLAY: display };
      const y = String(shown.y + Math.round(shown.height / 2));
      const xdotool = (...args) => assert.equal(spawnSync('xdotool', args, { env }).status, 0, args.join(' '));
      xdotool('mousemove', String(shown.x + 1), y);
      xdotool('mousedown', '1');
      xdotool('mousemove', String(shown.x + 61), y);
      xdotool('mousemove', String(shown.x + 121), y);
      xdotool('mouseup', '1');
      const resized = await d.waitFor(
        () => {
          const now = windowOnScreen(pid, display);
          return now.width === shown.width - 120 ? now : null;
        },
        { what: 'the window resized by its edge', detail: () => windowOnScreen(pid, display) },
      );
      assert.deepEqual([resized.x, resized.height], [shown.x + 120, shown.height]);
      await assertFits(d, pid, display, area);
    } finally {
      await d.quit();
    }
  });

  it('1024×600, starting from what the larger screen saved: the window is fitted, buttons and player bar on the screen', async () => {
    const { display, server } = await screen(1024, 600);
    servers.push(server);
    const d = await start(display);
    try {
      await pageReady(d);
      await signIn(d);
      const shown = await assertFits(d, programPidOf(d), display, { x: 0, y: 0, width: 1024, height: 600 });
      // Smaller than the usual minimum: the screen wins.
      assert.deepEqual([shown.width, shown.height], [1024, 600]);
    } finally {
      await d.quit();
    }
  });
});
