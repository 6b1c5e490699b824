import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { chunkUrl, DEMO_LOGIN, DEMO_PASSWORD, openBrowser, ORIGIN, signInDemo } from './helpers.mjs';

const SESSION_KEY = 'zvk.web.providers.session';

/** Local storage as the browser holds it, read outside the page's own scripts. */
async function rawLocalStorage(context) {
  const state = await context.storageState();
  const origin = state.origins.find((o) => o.origin === ORIGIN);
  return Object.fromEntries((origin?.localStorage ?? []).map(({ name, value }) => [name, value]));
}

const commands = (page) => page.evaluate(() => window.__zvkCalls.map((c) => c.cmd));

describe('page frame in the fake shell', () => {
  const opened = [];
  after(async () => {
    for (const b of opened) await b.close();
  });
  const open = async (options) => {
    const b = await openBrowser({ shell: true, ...options });
    opened.push(b);
    return b;
  };

  it('keeps the session token in the native store, not in web storage', async () => {
    const { page, context } = await open();
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector('.desktop-shell');
    const session = await page.evaluate(
      async ({ url, login, password, key }) => {
        const api = await import(url).then((m) => m.listening_exports ?? m);
        const s = await api.login({ login, password });
        localStorage.setItem(key, JSON.stringify(s));
        return s;
      },
      { url: chunkUrl('listening'), login: DEMO_LOGIN, password: DEMO_PASSWORD, key: SESSION_KEY },
    );
    assert.ok(session.token);
    const calls = await page.evaluate(() => window.__zvkCalls);
    assert.deepEqual(calls.filter((c) => c.cmd === 'session_token_set').at(-1).args, { token: session.token });

    const raw = JSON.parse((await rawLocalStorage(context))[SESSION_KEY]);
    assert.equal(raw.token, '');
    assert.equal(raw.user.id, session.user.id);
    const read = JSON.parse(await page.evaluate((key) => localStorage.getItem(key), SESSION_KEY));
    assert.equal(read.token, session.token);

    // Sign-out: the key is gone and the native token is null.
    await page.evaluate((key) => localStorage.removeItem(key), SESSION_KEY);
    assert.equal((await rawLocalStorage(context))[SESSION_KEY], undefined);
    assert.equal(await page.evaluate(() => window.__zvkNativeToken()), null);
  });

  it('moves a token left in storage to the native store at start', async () => {
    const { page, context } = await open();
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector('.desktop-shell');
    // Write the old form behind the bridge's back, then start a fresh document. The token
    // is a live one: the start-up flow ends a sign-in whose token the service refuses.
    const live = await signInDemo(page);
    await context.addInitScript(
      ({ key, record }) => {
        if (!sessionStorage.getItem('seeded')) {
          sessionStorage.setItem('seeded', '1');
          Storage.prototype.setItem.call(localStorage, key, JSON.stringify(record));
        }
      },
      { key: SESSION_KEY, record: { token: live.token, user: live.user } },
    );
    await page.reload();
    await page.waitForSelector('.desktop-shell');
    assert.equal(await page.evaluate(() => window.__zvkNativeToken()), live.token);
    assert.equal(JSON.parse((await rawLocalStorage(context))[SESSION_KEY]).token, '');
  });

  it('answers the quit request with app_exit', async () => {
    const { page } = await open();
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector('.desktop-shell');
    await page.evaluate(() => window.__zvkEmit('zvk:quit-request', null));
    await page.waitForFunction(() => window.__zvkCalls.some((c) => c.cmd === 'app_exit'));
  });

  it('F5, Ctrl+R, Ctrl+wheel and the context menu do nothing', async () => {
    const { page } = await open();
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector('.desktop-shell');
    await page.evaluate(() => {
      window.__marker = 'still here';
      window.__prevented = [];
      for (const type of ['keydown', 'wheel', 'contextmenu']) {
        window.addEventListener(type, (e) => window.__prevented.push(`${type}:${e.key ?? ''}:${e.defaultPrevented}`));
      }
    });
    const zoom = await page.evaluate(() => window.devicePixelRatio);
    await page.keyboard.press('F5');
    await page.keyboard.press('Control+r');
    await page.keyboard.press('Control+Equal');
    await page.mouse.move(400, 300);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -200);
    await page.keyboard.up('Control');
    await page.mouse.click(400, 300, { button: 'right' });
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__marker), 'still here');
    assert.equal(await page.evaluate(() => window.devicePixelRatio), zoom);
    const prevented = await page.evaluate(() => window.__prevented);
    assert.ok(prevented.includes('wheel::true'), `wheel prevented: ${prevented}`);
    assert.ok(prevented.includes('contextmenu::true'), `context menu prevented: ${prevented}`);
    // The capture-phase key handler stops reload and zoom keys before the page sees them.
    const reached = prevented.filter((p) => /^keydown:(F5|r|=|\+):/.test(p));
    assert.deepEqual(reached, [], `keys reached the page: ${prevented}`);
  });

  it('media elements get the loopback form of local media; external links must be web links', async () => {
    const { page } = await open();
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector('.desktop-shell');
    const seen = await page.evaluate(async () => {
      const audio = new Audio();
      audio.src = 'zvk-media://audio/job-1';
      const viaAttribute = document.createElement('audio');
      viaAttribute.setAttribute('src', 'http://zvk-media.localhost/artwork/job-2');
      const img = document.createElement('img');
      img.src = 'zvk-media://artwork/job-3';
      const refused = await window.desktop.openExternal('mailto:a@b.test').then(
        () => null,
        (e) => e.message,
      );
      await window.desktop.openExternal('https://example.test/path');
      return {
        audio: audio.getAttribute('src'),
        viaAttribute: viaAttribute.getAttribute('src'),
        img: img.getAttribute('src'),
        refused,
        opened: window.__zvkCalls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args.url),
      };
    });
    assert.deepEqual(seen, {
      audio: 'http://127.0.0.1:9/test-token/audio/job-1',
      viaAttribute: 'http://127.0.0.1:9/test-token/artwork/job-2',
      img: 'zvk-media://artwork/job-3',
      refused: 'Недопустимая ссылка.',
      opened: ['https://example.test/path'],
    });
  });

  it('the title bar starts a window drag, but its buttons do not', async () => {
    const { page } = await open();
    await page.goto(`${ORIGIN}/`);
    // The loading state has a title bar of its own; the one measured is the shell's.
    await page.waitForSelector('.desktop-shell .titlebar .window-controls');
    await page.evaluate(() => (window.__zvkCalls.length = 0));
    const bar = await page.locator('.desktop-shell .titlebar').boundingBox();
    await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.locator('button[aria-label="Свернуть окно"]').click();
    await page.mouse.dblclick(bar.x + bar.width / 2, bar.y + bar.height / 2);
    const cmds = (await commands(page)).filter((c) => c.startsWith('plugin:window'));
    assert.deepEqual(cmds, [
      'plugin:window|start_dragging',
      'plugin:window|minimize',
      'plugin:window|start_dragging',
      'plugin:window|toggle_maximize',
    ]);
  });
});

describe('small screens', () => {
  it('a 1024-pixel-wide window shows only the small-screen notice', async () => {
    const small = await openBrowser({ width: 1024, height: 800 });
    try {
      await small.page.goto(`${ORIGIN}/`);
      await small.page.waitForSelector('.desktop-notice');
      assert.equal(await small.page.locator('.desktop-shell').count(), 0);
      assert.equal(await small.page.locator('#desktop-notice-title').innerText(), 'Веб-плеер доступен только на ПК');
      await small.page.setViewportSize({ width: 1300, height: 800 });
      await small.page.waitForSelector('.desktop-shell');
      assert.equal(await small.page.locator('.desktop-notice').count(), 0);
    } finally {
      await small.close();
    }
  });
});

describe('pending link', () => {
  it('a pending link at start is applied without a reload', async () => {
    const b = await openBrowser({ shell: true, commands: { take_pending_link: '/search?q=abc' } });
    try {
      await b.page.goto(`${ORIGIN}/`);
      await b.page.evaluate(() => (window.__marker = 'same document'));
      await b.page.waitForURL(`${ORIGIN}/search?q=abc`);
      assert.equal(await b.page.evaluate(() => window.__marker), 'same document');
    } finally {
      await b.close();
    }
  });
});
