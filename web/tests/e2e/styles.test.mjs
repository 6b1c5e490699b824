import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEMO_LOGIN, DEMO_PASSWORD, openBrowser, ORIGIN } from './helpers.mjs';
import { api, disposeHttp } from './session-helpers.mjs';

/** Adds the panel the main layout opens, and reads the computed layout. */
async function layout(page) {
  return page.evaluate(() => {
    const shell = document.querySelector('.desktop-shell');
    shell.classList.add('with-panel');
    if (!shell.querySelector('.right-panel')) {
      const panel = document.createElement('aside');
      panel.className = 'right-panel';
      shell.append(panel);
    }
    const css = getComputedStyle(shell);
    const content = document.querySelector('.content');
    const pad = getComputedStyle(content);
    return {
      columns: css.gridTemplateColumns,
      rows: css.gridTemplateRows,
      panelPosition: getComputedStyle(document.querySelector('.right-panel')).position,
      contentLine: content.clientWidth - parseFloat(pad.paddingLeft) - parseFloat(pad.paddingRight),
    };
  });
}

describe('base style sheet in chromium', () => {
  let browser;
  before(async () => {
    browser = await openBrowser({ width: 1440, height: 940 });
    // The grid belongs to the application frame, which needs a signed-in
    // listener. Other test files share the service and may end its sessions,
    // so a fresh sign-in is tried again when the page falls back to sign-in.
    await browser.page.goto(`${ORIGIN}/`);
    for (let attempt = 1; ; attempt++) {
      const session = await api('POST', '/auth/login', { login: DEMO_LOGIN, password: DEMO_PASSWORD });
      await browser.page.evaluate(
        (record) => localStorage.setItem('zvk.web.providers.session', JSON.stringify(record)),
        session,
      );
      await browser.page.reload();
      try {
        await browser.page.waitForSelector('.desktop-shell .sidebar', { timeout: 10_000 });
        break;
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  it('at 1440 x 940 with the panel open the grid is 208 + content + 300 by 42 + content + 98', async () => {
    const l = await layout(browser.page);
    const cols = l.columns.split(' ').map(parseFloat);
    const rows = l.rows.split(' ').map(parseFloat);
    assert.equal(cols.length, 3);
    assert.equal(cols[0], 208);
    assert.equal(cols[2], 300);
    assert.equal(cols[0] + cols[1] + cols[2], 1440);
    assert.deepEqual([rows[0], rows[2]], [42, 98]);
    assert.equal(rows[0] + rows[1] + rows[2], 940);
    // In the grid's flow (it may be a positioning parent for its resizer).
    assert.notEqual(l.panelPosition, 'fixed');
    assert.notEqual(l.panelPosition, 'absolute');
  });

  it('at 1150 wide the right panel floats over the content', async () => {
    await browser.page.setViewportSize({ width: 1150, height: 800 });
    const l = await layout(browser.page);
    assert.equal(l.columns.split(' ').length, 2);
    assert.equal(l.panelPosition, 'fixed');
  });

  it('content lines never grow beyond 1116 on a very wide window', async () => {
    await browser.page.setViewportSize({ width: 2560, height: 1200 });
    const l = await layout(browser.page);
    assert.ok(Math.abs(l.contentLine - 1116) < 1, `content line ${l.contentLine}`);
  });

  it('scroll bars are hidden, the Onest faces load, and reduced motion stops transitions', async () => {
    const { page } = browser;
    const seen = await page.evaluate(async () => {
      const faces = await document.fonts.load('500 16px Onest', 'Музыка music');
      const button = document.createElement('button');
      document.body.append(button);
      return {
        scrollbar: getComputedStyle(document.querySelector('.content')).scrollbarWidth,
        faces: faces.length,
        transition: getComputedStyle(button).transitionDuration,
        family: getComputedStyle(document.body).fontFamily,
      };
    });
    assert.equal(seen.scrollbar, 'none');
    assert.ok(seen.faces >= 1, 'Onest loaded under the page policy');
    assert.match(seen.family, /^Onest, "Segoe UI", sans-serif$/);
    assert.notEqual(seen.transition.split(',')[0].trim(), '0s');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const reduced = await page.evaluate(() => getComputedStyle(document.querySelector('button')).transitionDuration);
    assert.ok(
      reduced.split(',').every((d) => parseFloat(d) === 0),
      reduced,
    );
  });
});
