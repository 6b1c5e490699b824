// The real program under WebDriver: the window, the embedded page, the
// policies and the command bridge.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, program } from './lib/driver.mjs';
import { accountWithKeptLibrary, forgetStored, invoke, likedShown, pageReady } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const tracePath = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-trace-')), 'trace.txt');
process.env.ZVK_TRACE_FILE = tracePath;

describe('shell', () => {
  let d;
  before(async () => {
    d = await Driver.start();
  });
  after(async () => {
    await d?.quit();
  });

  it('opens the main window at its configured size with the embedded entry page', async () => {
    const rect = await d.windowRect();
    assert.equal(rect.width, 1440);
    assert.equal(rect.height, 940);
    assert.equal(await d.title(), 'ZVK — музыка рядом');
    const page = await d.execute('return [location.origin + location.pathname, document.documentElement.lang]');
    assert.deepEqual(page, ['zvk-app://localhost/', 'ru']);
  });

  it('refuses inline scripts, eval and loads outside the policy', async () => {
    const result = await d.run(`
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.appendChild(s);
      let evalResult;
      try { eval('1 + 1'); evalResult = 'ran'; } catch (e) { evalResult = e.name; }
      let fetchResult;
      try { await fetch('http://127.0.0.2:9/blocked'); fetchResult = 'fetched'; } catch (e) { fetchResult = 'refused'; }
      await new Promise((r) => setTimeout(r, 200));
      return { inline: window.__inlineRan === true, evalResult, fetchResult, violations };
    `);
    assert.equal(result.inline, false);
    assert.equal(result.evalResult, 'EvalError');
    assert.equal(result.fetchResult, 'refused');
    assert.ok(result.violations.some((v) => v.startsWith('script-src')), JSON.stringify(result.violations));
    assert.ok(result.violations.some((v) => v.startsWith('connect-src')), JSON.stringify(result.violations));
  });

  it('answers own and plug-in commands by the grant table', async () => {
    const outcome = (cmd, args) =>
      d.run(`try { return { ok: true, v: await window.__ZVK__.invoke(args[0], args[1]) }; }
             catch (e) { return { ok: false, e: String(e) }; }`.replace('args[0], args[1]', 'arguments[0], arguments[1]'), [cmd, args]);
    assert.deepEqual(await outcome('nope', {}), { ok: false, e: 'Command nope not found' });
    const dialog = await outcome('plugin:dialog|open', {});
    assert.equal(dialog.ok, false);
    const mail = await outcome('plugin:opener|open_url', { url: 'mailto:someone@example.com' });
    assert.equal(mail.ok, false);
    assert.match(mail.e, /mailto/);
    // A granted plug-in command goes through.
    assert.deepEqual(await outcome('plugin:event|listen', { event: 'zvk:media', handler: 7 }), { ok: true, v: 7 });
  });

  it('refuses a call that does not carry this run\'s key', async () => {
    const r = await d.run(`
      const text = await window.webkit.messageHandlers.zvk.postMessage(
        JSON.stringify({ cmd: 'nope', key: 'not-the-key', args: {} }));
      return JSON.parse(text);`);
    assert.equal(r.ok, false);
    assert.equal(r.error, 'Invalid invoke key');
  });

  it('answers a malformed message with an error and keeps serving', async () => {
    const cases = [
      ['[1]', 'malformed command'],
      ['"nope"', 'malformed command'],
      ['{"cmd":1,"args":{}}', 'malformed command'],
      ['{"cmd":"nope","args":{}', 'malformed command'],
      ['{"cmd":"nope","key":1,"args":{}}', 'malformed command'],
      ['{"cmd":"nope","key":null,"bytes":"yes","args":[]}', 'malformed command'],
    ];
    for (const [message, error] of cases) {
      const r = await d.run('return JSON.parse(await window.webkit.messageHandlers.zvk.postMessage(args[0]));', [message]);
      assert.deepEqual(r, { ok: false, error }, message);
    }
    assert.equal(await invoke(d, 'app_version'), '2.0.0');
  });

  it('serves the entry page for every in-app path', async () => {
    const bodies = await d.run(`
      const get = async (p) => { const r = await fetch(p); return [r.status, r.headers.get('content-type'), await r.text()]; };
      return [await get('/'), await get('/playlists'), await get('/search?q=x')];`);
    for (const [status, type, body] of bodies) {
      assert.equal(status, 200);
      assert.match(type, /^text\/html/);
      assert.match(body, /<div id="root"><\/div>/);
    }
    await d.navigate('zvk-app://localhost/playlists');
    assert.equal(await d.title(), 'ZVK — музыка рядом');
    assert.equal(await d.execute('return location.pathname'), '/playlists');
  });

  it('forwards a second launch to the running instance without a second window', async () => {
    const second = spawnSync(program, ['--from-second', 'zvk://home'], { cwd: os.tmpdir(), timeout: 20000 });
    assert.equal(second.status, 0, String(second.stderr));
    const line = await d.waitFor(
      () => fs.existsSync(tracePath) && fs.readFileSync(tracePath, 'utf8').split('\n').find((l) => l.includes('second-instance')),
      { what: 'the second launch in the running instance' });
    const forwarded = JSON.parse(line.slice(line.indexOf('{')));
    assert.deepEqual(forwarded.args.slice(1), ['--from-second', 'zvk://home']);
    assert.equal(forwarded.cwd, os.tmpdir());
    assert.equal((await d.windowHandles()).length, 1);
  });
});

// Only a private desktop (scripts/test-env) gets a stand-in system browser.
const privateDesktop = Boolean(process.env.ZVK_REAL_HOME) && process.env.HOME !== process.env.ZVK_REAL_HOME;

describe('the page origin', { skip: !(privateDesktop && service.available) && 'needs the private desktop and the stand-in service' }, () => {
  // The desktop's browser for web addresses: writes down each address it gets.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-browser-'));
  const opened = path.join(dir, 'opened.txt');
  const apps = path.join(process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local/share'), 'applications');
  const entry = path.join(apps, 'zvk-test-browser.desktop');
  const browserGot = (url) => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').split('\n').includes(url);
  const where = () => d.execute('return [location.origin, window.__samePage === true, typeof window.__ZVK__]');
  let d;

  before(async () => {
    const recorder = path.join(dir, 'record');
    fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(
      entry,
      `[Desktop Entry]\nType=Application\nName=Recording browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
    );
    for (const scheme of ['http', 'https']) {
      const set = spawnSync('xdg-mime', ['default', 'zvk-test-browser.desktop', `x-scheme-handler/${scheme}`], { encoding: 'utf8' });
      assert.equal(set.status, 0, set.stderr);
    }
    d = await Driver.start();
    await pageReady(d);
  });
  after(async () => {
    await d?.quit();
    fs.rmSync(entry, { force: true });
  });

  it('a link to another origin goes to the system browser; the window keeps its page and bridge', async () => {
    const target = `${service.origin}/from-a-link`;
    await d.execute(
      `window.__samePage = true;
       const a = document.createElement('a');
       a.id = 'away';
       a.href = arguments[0];
       a.textContent = 'away';
       a.style.cssText = 'position:fixed;left:300px;top:300px;z-index:2147483647;padding:24px;background:#fff';
       document.body.append(a);`,
      [target],
    );
    await d.click(await d.find('#away'));
    await d.waitFor(() => browserGot(target), { what: 'the address in the system browser', timeout: 20000 });
    assert.deepEqual(await where(), ['zvk-app://localhost', true, 'object']);
  });

  it('a script cannot take the main frame to another origin', async () => {
    const target = `${service.origin}/from-a-script`;
    await d.execute('window.__samePage = true; location.href = arguments[0];', [target]);
    await d.waitFor(() => browserGot(target), { what: 'the address in the system browser', timeout: 20000 });
    assert.deepEqual(await where(), ['zvk-app://localhost', true, 'object']);
  });

  it('own commands answer on every page of the program', async () => {
    for (const pagePath of ['/users/demo', '/share/abc123', '/']) {
      await d.execute('location.assign(arguments[0])', [pagePath]);
      await d.waitFor(async () => (await d.execute('return location.pathname').catch(() => null)) === pagePath, {
        what: pagePath,
        timeout: 20000,
      });
      await pageReady(d);
      assert.equal(await invoke(d, 'app_version'), '2.0.0', pagePath);
    }
  });
});

describe('the first whole view', { skip: !service.available && 'needs the stand-in service' }, () => {
  const marks = () => (fs.existsSync(tracePath) ? fs.readFileSync(tracePath, 'utf8').split('\n').filter((l) => l.endsWith(' page-interactive')).length : 0);

  it('is noted once a start with a stored session lists the library the service holds now', async () => {
    // Signed in, the page keeps the list of 3 for the next start.
    const account = await accountWithKeptLibrary(3);
    // The next start shows the kept list at once; the service's list of 5
    // comes late, and the moment is noted only once it is shown.
    await service.setLikedCount(account.email, 5);
    await service.control('/faults', { method: 'POST', body: { path: '/api/liked-tracks', method: 'GET', delayMs: 4000, times: 1 } });
    const before = marks();
    const d = await Driver.start();
    try {
      await d.waitFor(() => marks() > before, { what: 'the noted moment', timeout: 30000, interval: 20 });
      assert.match(await likedShown(d), / 5$/);
      await d.navigate(await d.execute('return location.href'));
      await d.waitFor(() => marks() > before + 1, { what: 'the moment noted again after a reload', timeout: 30000 });
      assert.equal(marks(), before + 2);
    } finally {
      // The page's storage and the secret store outlive the program: the next
      // tests start signed out.
      await forgetStored(d).catch(() => undefined);
      await invoke(d, 'session_token_set', { token: null }).catch(() => undefined);
      await d.quit();
      await service.control('/faults', { method: 'DELETE' });
    }
  });
});
