// The session token in the real secret service, the window's close and the
// launch at sign-in, and quitting through the page, against the real program.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, program } from './lib/driver.mjs';
import { mediaPlayer, playerctl } from './lib/mpris.mjs';
import { alive, byText, element, invoke, likedShown, openSettings, pageReady, programPidOf, reloadAs, signIn, storeSession, visibility } from './lib/page.mjs';
import { processName } from './lib/procs.mjs';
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
      await d.click(await d.find('.auth-form button[type=submit]'));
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

// The keyring of the test session: scripts/test-env unlocks it with this line, whose line
// feed the daemon keeps as part of the password.
const KEYRING_PASSWORD = 'zvk-test\n';
const UNSAVED_SIGN_IN = 'Хранилище паролей не сохранило вход: после перезапуска приложения войдите снова.';
const TOKEN_LEFT = 'Хранилище паролей не дало удалить данные входа: они будут удалены при следующем запуске.';
const EXPIRED = 'Сессия истекла. Войдите снова.';
const KEYRING_WAITING = 'Ждём хранилище паролей: вход восстановится, как только оно запустится.';

function keyring(...args) {
  const run = spawnSync(path.join(path.dirname(program), 'keyring_lock'), args, { encoding: 'utf8', timeout: 30000 });
  assert.equal(run.status, 0, run.stderr);
}

// The keyring's unlock prompts in this session: prompters the session bus started.
function prompts() {
  const ours = `DBUS_SESSION_BUS_ADDRESS=${process.env.DBUS_SESSION_BUS_ADDRESS}`;
  return fs
    .readdirSync('/proc')
    .filter((entry) => {
      if (!/^\d+$/.test(entry) || processName(entry) !== 'gcr-prompter') return false;
      try {
        return fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(ours);
      } catch {
        return false;
      }
    })
    .map(Number);
}

// Closes every unlock prompt as it comes up, as a listener who will not type the password;
// answers the function that stops.
function dismissingPrompts() {
  const timer = setInterval(() => {
    for (const pid of prompts()) {
      try {
        process.kill(pid);
      } catch {}
    }
  }, 100);
  return () => clearInterval(timer);
}

// The process that serves the secret service on the session bus, or 0.
function secretServicePid() {
  const run = spawnSync(
    'dbus-send',
    ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:org.freedesktop.secrets'],
    { encoding: 'utf8' },
  );
  return Number(/uint32 (\d+)/.exec(run.stdout)?.[1] ?? 0);
}

// A session bus of its own, where no secret service runs or can be started.
async function busWithoutSecrets() {
  const folder = fs.mkdtempSync(path.join(process.env.XDG_RUNTIME_DIR || '/tmp', 'bus-'));
  const config = path.join(folder, 'bus.conf');
  fs.writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${folder}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>`,
  );
  const { spawn } = await import('node:child_process');
  const proc = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    proc.stdout.once('data', (chunk) => resolve(String(chunk).trim()));
    proc.once('exit', () => reject(new Error('dbus-daemon ended')));
  });
  return {
    address,
    stop() {
      proc.kill();
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

const toast = (d, text) =>
  d.waitFor(async () => (await d.execute('return document.querySelector(".toast-text")?.textContent ?? null')) === text, {
    what: `the notice "${text}"`,
    timeout: 30000,
  });
// Clicks the button once it can take a click: the last row of a long page comes above the
// player bar first, and a dialog's button once the dialog has opened.
const press = (d, xpath, what) =>
  d.waitFor(
    async () => {
      try {
        await d.execute('document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.scrollIntoView({ block: "center" })', [xpath]);
        await d.click(await d.find(xpath, 'xpath'));
        return true;
      } catch {
        return false;
      }
    },
    { what, timeout: 20000 },
  );
// Signs out as a listener does: the settings page, its sign-out row and the dialog's button.
async function signOutInSettings(d) {
  await openSettings(d);
  await press(d, "//button[contains(@class,'settings-row') and .//span[normalize-space()='Выйти из аккаунта']]", 'the sign-out row');
  await press(d, "//button[contains(@class,'primary-button') and normalize-space()='Выйти из аккаунта']", 'the sign-out button');
}
const signInCard = (d) => element(d, byText('button', 'Войти'), 'the sign-in card', 'xpath', 30000);
const signedOutShown = (d) => d.execute('return !document.querySelector("nav.sidebar") && !!document.querySelector(".sign-in-frame")');

describe('a session and the secret store', { skip: !service.available && 'needs the stand-in service' }, () => {
  it('with the keyring locked and its prompt dismissed, the window shows its frame, the sign-in says it is not kept, and the next start is signed out with the older token removed', async () => {
    const first = await service.newAccount('first');
    const second = await service.newAccount('second');
    let d = await started();
    try {
      await storeSession(d, first.session);
    } finally {
      await d.quit();
    }
    keyring('lock');
    let stop = () => undefined;
    try {
      d = await Driver.start();
      try {
        await pageReady(d);
        // While the keyring asks for its password the window has its title bar and a loading line.
        await d.waitFor(() => prompts().length > 0, { what: 'the unlock prompt', timeout: 20000 });
        const shown = await d.execute(
          'return [!!document.querySelector(".titlebar .window-controls"), document.querySelector("[role=status]")?.textContent ?? null]',
        );
        assert.deepEqual(shown, [true, 'Загрузка…']);
        stop = dismissingPrompts();
        await signInCard(d);
        // Another listener signs in while the keyring still refuses.
        await signIn(d, second);
        await toast(d, UNSAVED_SIGN_IN);
      } finally {
        await d.quit();
      }
    } finally {
      stop();
      keyring('unlock', KEYRING_PASSWORD);
    }
    assert.equal(storedSecret(), first.session.token);
    d = await started();
    try {
      await signInCard(d);
      await d.waitFor(() => storedSecret() === null, { what: "the first listener's token removed" });
      assert.ok(await signedOutShown(d));
    } finally {
      await d.quit();
    }
  });

  it('a sign-out while the keyring daemon is gone says the token stays, and the next start that can removes it', async () => {
    const listener = await service.newAccount('gone');
    let d = await started();
    let stop = () => undefined;
    try {
      await reloadAs(d, listener.session);
      const daemon = secretServicePid();
      assert.ok(daemon, 'the secret service runs');
      process.kill(daemon, 'SIGKILL');
      await d.waitFor(() => secretServicePid() !== daemon, { what: 'the keyring daemon gone' });
      // The bus starts another daemon, with the keyring locked; its prompt is dismissed.
      stop = dismissingPrompts();
      await signOutInSettings(d);
      await signInCard(d);
      await toast(d, TOKEN_LEFT);
    } finally {
      await d.quit();
      stop();
      keyring('unlock', KEYRING_PASSWORD);
    }
    assert.equal(storedSecret(), listener.session.token);
    d = await started();
    try {
      await d.waitFor(() => storedSecret() === null, { what: 'the token removed at the next start' });
      await signInCard(d);
    } finally {
      await d.quit();
    }
  });

  it('with no secret service at all, the sign-in says it will not be kept', async () => {
    const listener = await service.newAccount('absent');
    const bus = await busWithoutSecrets();
    const d = await Driver.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    try {
      await pageReady(d);
      await signIn(d, listener);
      await toast(d, UNSAVED_SIGN_IN);
    } finally {
      await d.quit();
      bus.stop();
    }
  });

  it('a secret service that comes after the start: the sign-in says it waits, then the stored session signs in', async () => {
    const listener = await service.newAccount('late');
    const first = await started();
    try {
      await storeSession(first, listener.session);
    } finally {
      await first.quit();
    }
    const bus = await busWithoutSecrets();
    const runtime = fs.mkdtempSync(path.join(process.env.XDG_RUNTIME_DIR || '/tmp', 'late-keyring-'));
    let daemon = null;
    const d = await Driver.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    try {
      await pageReady(d);
      await element(d, byText('span', KEYRING_WAITING), 'the sign-in waiting for the keyring', 'xpath', 30000);
      assert.equal(await signedOutShown(d), true);
      // The same keyring files, served on the program's bus by a daemon of its own.
      const { spawn } = await import('node:child_process');
      daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_RUNTIME_DIR: runtime },
        stdio: ['pipe', 'ignore', 'ignore'],
      });
      daemon.stdin.end(KEYRING_PASSWORD);
      await element(d, 'nav.sidebar', 'the listener signed in from the keyring', 'css selector', 60000);
      assert.equal(await d.execute('return JSON.parse(localStorage.getItem(arguments[0])).user.id', [SESSION_KEY]), listener.session.user.id);
    } finally {
      await d.quit();
      daemon?.kill();
      bus.stop();
      fs.rmSync(runtime, { recursive: true, force: true });
    }
  });

  it("a sign-out leaves the next listener none of the last one's search", async () => {
    const first = await service.newAccount('searcher');
    const second = await service.newAccount('after');
    const d = await started();
    try {
      await reloadAs(d, first.session);
      await press(d, "//nav[contains(@class,'sidebar')]//button[@aria-label='Поиск']", 'the search view');
      await press(d, byText('button', 'Spotify'), 'the Spotify tab');
      await d.type(await element(d, '#music-search', 'the music field'), 'Harbor Archive\uE007');
      await element(d, 'section[aria-label="Исполнители"] a.catalog-result-link', 'the results');
      await signOutInSettings(d);
      await signIn(d, second);
      await press(d, "//nav[contains(@class,'sidebar')]//button[@aria-label='Поиск']", 'the search view');
      const field = await element(d, '#music-search', 'the music field');
      assert.equal(await d.execute('return arguments[0].value', [{ 'element-6066-11e4-a52e-4f735466cecf': field }]), '');
      assert.equal(await d.execute('return document.querySelectorAll("a.catalog-result-link").length'), 0);
      assert.equal(await d.execute('return location.search'), '');
    } finally {
      await d.quit();
    }
  });

  // `drop` ends the listener's part once the service no longer takes the token: a like during
  // use, or the account check of the program's next start. It returns the program to go on with.
  const drops = [
    [
      'during use',
      async (d) => {
        await d.click(await d.find('footer.player-bar button[aria-label="Любимый трек"]'));
        return d;
      },
    ],
    [
      'at the next start',
      async (d) => {
        await d.quit();
        return started();
      },
    ],
  ];
  for (const [when, drop] of drops) it(`a token the service drops ${when} ends the session once: the sign-in, its notice, no token, no track in the media controls, nothing of it for the next listener`, async () => {
    const first = await service.newAccount('dropped');
    await service.setLikedCount(first.email, 3);
    const second = await service.newAccount('next');
    let d = await started();
    try {
      await reloadAs(d, first.session);
      await d.waitFor(async () => (await likedShown(d))?.endsWith(' 3'), { what: 'the liked tracks', timeout: 30000 });
      const play = await d.find('.track-table .track-row:not(.track-head) button[aria-label^="Воспроизвести "]');
      const title = (await d.execute('return document.querySelector(".track-table .track-row:not(.track-head) button[aria-label^=\'Воспроизвести \']").getAttribute("aria-label")')).slice('Воспроизвести '.length);
      await d.click(play);
      await d.waitFor(() => mediaPlayer() && playerctl('-p', mediaPlayer(), 'metadata', 'title') === title, {
        what: `${title} in the media controls`,
        timeout: 30000,
      });

      await service.control('/sessions/expire', { method: 'POST', body: { email: first.email } });
      d = await drop(d);
      await signInCard(d);
      await toast(d, EXPIRED);
      await d.waitFor(() => storedSecret() === null, { what: 'the dead token removed' });
      await d.waitFor(() => playerctl('-p', mediaPlayer(), 'metadata', 'title') === '', { what: 'the media controls naming no track' });

      await signIn(d, second);
      await element(d, 'footer.player-bar', 'the player bar');
      assert.equal(await d.execute('return document.querySelector("footer.player-bar .player-title").textContent'), 'Выберите трек');
      const left = await d.execute('return document.body.textContent.includes(arguments[0])', [title]);
      assert.equal(left, false, `the next listener sees ${title}`);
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
