// A start hidden in the tray, as at sign-in, and then every way of showing
// the window: the page must be there, drawn and answering.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { Driver, program } from './lib/driver.mjs';
import { byText, element, invoke, pageReady, programPids, visibility, windowColours } from './lib/page.mjs';
import { gdbus, trayMenu, Watcher } from './lib/tray.mjs';

const SESSION_KEY = 'zvk.web.providers.session';

function run(command, args) {
  const done = spawnSync(command, args, { encoding: 'utf8', timeout: 20000 });
  assert.equal(done.status, 0, done.stderr);
}

describe('shown after a hidden start', () => {
  const watcher = new Watcher();
  before(async () => {
    await watcher.start();
    // Signed out, so the page shows its sign-in card.
    const d = await Driver.start();
    try {
      await pageReady(d);
      await invoke(d, 'session_token_set', { token: null });
      await d.execute('localStorage.removeItem(arguments[0])', [SESSION_KEY]);
    } finally {
      await d.quit();
    }
  });
  after(() => watcher.stop());

  for (const [way, show, pagePath] of [
    ['a second launch', () => run(program, []), '/'],
    ['the tray item "Открыть ZVK"', (tray) => tray.menu.click('Открыть ZVK'), '/'],
    ['the tray secondary activation', (tray) => gdbus(tray.item.name, tray.item.path, 'org.kde.StatusNotifierItem.SecondaryActivate', '0', '0'), '/'],
    ['a zvk link', () => run('xdg-open', ['zvk://search?q=abc']), '/search?q=abc'],
  ]) {
    it(`${way} shows the page, drawn and answering`, async () => {
      const seen = watcher.registrations();
      const earlier = programPids();
      const d = await Driver.start({ args: ['--minimized'] });
      try {
        const item = await watcher.item(seen);
        const tray = { item, menu: await trayMenu(item) };
        await pageReady(d);
        const pid = programPids().find((p) => !earlier.includes(p));
        assert.equal(await visibility(d), 'hidden');
        assert.equal(windowColours(pid), 0);

        show(tray);
        await d.waitFor(async () => (await visibility(d)) === 'visible', { what: `the window after ${way}` });
        await d.waitFor(async () => (await d.execute('return location.pathname + location.search')) === pagePath, {
          what: `the page at ${pagePath}`,
          timeout: 20000,
        });
        // Something is drawn over the window's background.
        await d.waitFor(() => windowColours(pid) > 8, { what: `the drawn page after ${way}`, timeout: 20000 });
        const welcome = await element(d, byText('button', 'Войти'), 'the sign-in card', 'xpath');
        assert.equal(await d.request('GET', d.s(`/element/${welcome}/displayed`)), true);
        await d.click(welcome);
        await element(d, 'input[type=email]', 'the sign-in form');
      } finally {
        await d.quit();
      }
    });
  }
});
