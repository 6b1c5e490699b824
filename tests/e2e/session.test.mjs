// The session token in the real secret service, the window's close and the
// launch at sign-in, and quitting through the page, against the real program.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, program } from './lib/driver.mjs';
import { alive, invoke, pageReady, programPidOf, visibility } from './lib/page.mjs';
import * as service from './lib/service.mjs';
import { Watcher, trayMenu } from './lib/tray.mjs';

const SESSION_KEY = 'zvk.web.providers.session';

// What the secret service holds for the program, or null.
function storedSecret() {
  const run = spawnSync('secret-tool', ['lookup', 'service', 'ru.t7wen.zvk.desktop', 'user', 'session-token'], { encoding: 'utf8' });
  return run.status === 0 ? run.stdout : null;
}

async function started(args) {
  const d = await Driver.start({ args });
  await pageReady(d);
  return d;
}

describe('session token', () => {
  for (const removal of [null, '']) {
    it(`survives a restart in the secret service and is removed by ${JSON.stringify(removal)}`, async () => {
      // Quotes, spaces and non-ASCII text go through the bridge as they are.
      const token = `tok "${removal === null ? 'null' : 'empty'}" ключ ${Date.now()}`;
      let d = await started();
      try {
        assert.equal(await invoke(d, 'session_token_set', { token }), null);
      } finally {
        await d.quit();
      }
      d = await started();
      try {
        assert.equal(await invoke(d, 'session_token_get'), token);
        assert.equal(storedSecret(), token);
        assert.equal(await invoke(d, 'session_token_set', { token: removal }), null);
        assert.equal(storedSecret(), null);
        assert.equal(await invoke(d, 'session_token_get'), null);
        // Removing what is not there is no error.
        assert.equal(await invoke(d, 'session_token_set', { token: removal }), null);
      } finally {
        await d.quit();
      }
    });
  }

  it('signing in through the page keeps the token out of web storage, across a restart, until sign-out', { skip: !service.available && 'needs the stand-in service' }, async () => {
    let d = await started();
    let token;
    try {
      const welcome = await d.waitFor(() => d.find("//button[normalize-space()='Войти']", 'xpath').catch(() => null), {
        what: 'the sign-in card',
        timeout: 30000,
      });
      await d.click(welcome);
      await d.type(await d.waitFor(() => d.find('input[type=email]').catch(() => null), { what: 'the sign-in form' }), service.demo.login);
      await d.type(await d.find('input[autocomplete=current-password]'), service.demo.password);
      await d.click(await d.find('form.auth-form button[type=submit]'));
      token = await d.waitFor(storedSecret, { what: 'the token in the secret service', timeout: 20000 });
      // The token is a live session of the service.
      const me = await service.api('/auth/me', { token });
      assert.equal(me.email ?? me.user?.email, service.demo.login);
      // Storage holds the record with an empty token; reading the key puts it back.
      const [raw, read] = await d.execute('return [localStorage[arguments[0]], localStorage.getItem(arguments[0])]', [SESSION_KEY]);
      assert.equal(JSON.parse(raw).token, '');
      assert.equal(JSON.parse(raw).user.email, service.demo.login);
      assert.equal(JSON.parse(read).token, token);
      assert.equal(await invoke(d, 'session_token_get'), token);
    } finally {
      await d.quit();
    }
    d = await started();
    try {
      // Signed in again from the secret service alone.
      const read = await d.execute('return localStorage.getItem(arguments[0])', [SESSION_KEY]);
      assert.equal(JSON.parse(read).token, token);
      await d.waitFor(() => d.execute('return !document.querySelector(".auth-card")'), { what: 'the signed-in page' });
      // Sign-out: the page removes its record, and the store follows.
      await d.execute('localStorage.removeItem(arguments[0])', [SESSION_KEY]);
      await d.waitFor(() => storedSecret() === null, { what: 'the token removed from the secret service' });
      assert.equal(await invoke(d, 'session_token_get'), null);
      assert.equal(await d.execute('return localStorage[arguments[0]] ?? null', [SESSION_KEY]), null);
    } finally {
      await d.quit();
    }
  });
});

describe('main window', () => {
  it('closing from the page hides the window and the program keeps running; a second launch shows it', async () => {
    const d = await started();
    try {
      const pid = programPidOf(d);
      assert.ok(pid, 'the program is running');
      await invoke(d, 'plugin:window|close');
      await d.waitFor(async () => (await visibility(d)) === 'hidden', { what: 'the hidden window' });
      // Timers keep running and commands answer while hidden.
      const ticks = await d.run('let n = 0; const t = setInterval(() => n++, 50); await new Promise((r) => setTimeout(r, 600)); clearInterval(t); return n;');
      assert.ok(ticks >= 5, `timers throttled while hidden: ${ticks}`);
      assert.equal(await invoke(d, 'app_version'), '2.0.0');
      assert.ok(alive(pid));
      assert.equal((await d.windowHandles()).length, 1);
      const again = spawnSync(program, [], { encoding: 'utf8', timeout: 20000 });
      assert.equal(again.status, 0, again.stderr);
      await d.waitFor(async () => (await visibility(d)) === 'visible', { what: 'the window shown again' });
    } finally {
      await d.quit();
    }
  });
});

describe('launch at sign-in', () => {
  const folder = () => path.join(process.env.XDG_CONFIG_HOME || path.join(process.env.HOME, '.config'), 'autostart');
  const entries = () => (fs.existsSync(folder()) ? fs.readdirSync(folder()).filter((f) => f.endsWith('.desktop')) : []);

  // The Exec line split as the desktop splits it (double quotes, backslash escapes).
  function execArgs(text) {
    const line = /^Exec=(.*)$/m.exec(text)[1];
    const args = [];
    for (const m of line.matchAll(/"((?:[^"\\]|\\.)*)"|(\S+)/g)) args.push(m[1] !== undefined ? m[1].replace(/\\(.)/g, '$1') : m[2]);
    return args;
  }

  after(() => {
    for (const f of entries()) fs.rmSync(path.join(folder(), f));
  });

  it('writes an entry that starts the program minimised, and removes it', async () => {
    let d = await started();
    let args;
    try {
      assert.equal(await invoke(d, 'autostart_set', { enabled: false }), null);
      assert.equal(await invoke(d, 'autostart_get'), false);
      assert.deepEqual(entries(), []);

      assert.equal(await invoke(d, 'autostart_set', { enabled: true }), null);
      assert.equal(await invoke(d, 'autostart_get'), true);
      assert.equal(entries().length, 1);
      const text = fs.readFileSync(path.join(folder(), entries()[0]), 'utf8');
      assert.match(text, /^\[Desktop Entry\]$/m);
      assert.match(text, /^Type=Application$/m);
      args = execArgs(text);
      assert.equal(fs.realpathSync(args[0]), fs.realpathSync(program));
      assert.deepEqual(args.slice(1), ['--minimized']);

      await assert.rejects(invoke(d, 'autostart_set', {}), /enabled/);
      assert.equal(await invoke(d, 'autostart_get'), true);
    } finally {
      await d.quit();
    }
    // What the entry starts: the program with exactly its arguments stays hidden.
    d = await started(args.slice(1));
    try {
      assert.equal(await visibility(d), 'hidden');
      assert.equal(await invoke(d, 'autostart_set', { enabled: false }), null);
      assert.equal(await invoke(d, 'autostart_get'), false);
      assert.deepEqual(entries(), []);
      assert.equal(await visibility(d), 'hidden');
    } finally {
      await d.quit();
    }
  });
});

describe('quitting from the tray', () => {
  const watcher = new Watcher();
  before(() => watcher.start());
  after(() => watcher.stop());

  it('the page answers the quit request with app_exit and the program ends', { skip: !service.available && 'needs the stand-in service' }, async () => {
    const seen = watcher.registrations();
    const d = await started();
    try {
      const pid = programPidOf(d);
      const menu = await trayMenu(await watcher.item(seen));
      await service.control('/requests', { method: 'DELETE' });
      // The page's app_exit call is reported to the service before it is sent.
      await d.execute(`
        const channel = window.webkit.messageHandlers.zvk;
        const post = channel.postMessage.bind(channel);
        channel.postMessage = (text) => {
          if (JSON.parse(text).cmd !== 'app_exit') return post(text);
          return fetch(window.__ZVK__.apiBase + '/app-exit-seen', { method: 'POST' }).catch(() => {}).then(() => post(text));
        };`);
      menu.click('Выйти из ZVK');
      const marks = await d.waitFor(
        async () => {
          const log = await service.control('/requests?path=/api/app-exit-seen');
          return log.length ? log : null;
        },
        { what: 'the app_exit call', timeout: 20000 },
      );
      assert.equal(marks.length, 1);
      await d.waitFor(() => !alive(pid), { what: 'the program to end', timeout: 20000 });
    } finally {
      await d.quit();
    }
  });
});
