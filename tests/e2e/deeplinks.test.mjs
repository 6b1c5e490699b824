// zvk links as the desktop hands them to the real program: the registered
// handler, links while it runs, and cold starts with a link.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, program } from './lib/driver.mjs';
import { alive, collect, invoke, pageReady, programPidOf, visibility } from './lib/page.mjs';

const here = (d) => d.execute('return location.pathname + location.search');

function open(link) {
  const run = spawnSync('xdg-open', [link], { encoding: 'utf8', timeout: 20000 });
  assert.equal(run.status, 0, run.stderr);
}

describe('zvk links while the program runs', () => {
  let d;
  let navigations;
  before(async () => {
    d = await Driver.start();
    await pageReady(d);
    navigations = await collect(d, 'zvk:navigate');
  });
  after(async () => {
    await d?.quit();
  });

  it('the default handler is a desktop entry that starts this program with the link', () => {
    const name = spawnSync('xdg-mime', ['query', 'default', 'x-scheme-handler/zvk'], { encoding: 'utf8' }).stdout.trim();
    assert.equal(name, 'ru.t7wen.zvk.desktop.desktop');
    const file = path.join(process.env.XDG_DATA_HOME || path.join(process.env.HOME, '.local/share'), 'applications', name);
    const text = fs.readFileSync(file, 'utf8');
    assert.match(text, /^MimeType=(.*;)?x-scheme-handler\/zvk;/m);
    const exec = /^Exec=(.*)$/m.exec(text)[1];
    const [, quoted, bare, rest] = /^(?:"((?:[^"\\]|\\.)*)"|(\S+))(.*)$/.exec(exec);
    assert.equal(fs.realpathSync((quoted ?? bare).replace(/\\(.)/g, '$1')), fs.realpathSync(program));
    assert.deepEqual(rest.trim().split(/\s+/), ['%u']);
  });

  it('each link navigates in order and only the latest stays pending', async () => {
    const before = (await navigations()).length;
    open('zvk://search?q=first');
    open('zvk://playlists');
    await d.waitFor(async () => (await navigations()).length >= before + 2, { what: 'two navigations', timeout: 20000 });
    assert.deepEqual((await navigations()).slice(before), ['/search?q=first', '/playlists']);
    assert.equal(await here(d), '/playlists');
    assert.equal(await invoke(d, 'take_pending_link'), '/playlists');
    assert.equal(await invoke(d, 'take_pending_link'), null);
  });

  it('a second launch with a link that is not UTF-8 is dropped; the player runs on and takes the next link', async () => {
    const pid = programPidOf(d);
    const before = (await navigations()).length;
    // Node hands arguments over as UTF-8: the shell's printf writes the raw bytes.
    for (const byte of ['\\320', '\\377']) {
      const run = spawnSync('sh', ['-c', `exec "$0" "$(printf 'zvk://search?q=${byte}')"`, program], {
        encoding: 'utf8',
        timeout: 20000,
      });
      assert.equal(run.status, 0, run.stderr);
      assert.ok(alive(pid), `the player ended after a second launch with the byte ${byte}`);
    }
    open('zvk://search?q=after');
    await d.waitFor(async () => (await here(d)) === '/search?q=after', { what: 'the next link', timeout: 20000 });
    assert.deepEqual((await navigations()).slice(before), ['/search?q=after']);
    assert.ok(alive(pid));
  });

  it('a share link loads a fresh document; a search link keeps the page', async () => {
    for (const [link, pagePath, reloads] of [
      ['zvk://search?q=abc', '/search?q=abc', false],
      ['zvk://share/abc123', '/share/abc123', true],
    ]) {
      await d.execute('window.__sameDocument = true');
      open(link);
      await d.waitFor(async () => (await here(d)) === pagePath, { what: `the page of ${link}`, timeout: 20000 });
      if (reloads) await pageReady(d);
      assert.equal(await d.execute('return window.__sameDocument === true'), !reloads, link);
      // A fresh document takes the pending path itself when it starts.
      if (!reloads) assert.equal(await invoke(d, 'take_pending_link'), pagePath);
    }
  });
});

describe('cold start with a link', () => {
  for (const [args, shown] of [
    [['zvk://search?q=abc'], 'visible'],
    [['zvk://search?q=abc', '--minimized'], 'hidden'],
    [['--minimized', 'zvk://search?q=abc'], 'hidden'],
  ]) {
    it(`${args.join(' ')}: the window is ${shown} and the page opens the link's path`, async () => {
      const d = await Driver.start({ args });
      try {
        await pageReady(d);
        await d.waitFor(async () => (await here(d)) === '/search?q=abc', { what: 'the pending page', timeout: 20000 });
        assert.equal(await visibility(d), shown);
        // The page took the path when it started.
        assert.equal(await invoke(d, 'take_pending_link'), null);
      } finally {
        await d.quit();
      }
    });
  }
});
