// A library of 10,000 liked tracks in a plain browser: only the rows in view are in
// the document, yet every row can be reached by scrolling, the filter, the keys, and
// played, opened in its menu or dragged.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { API_BASE, BUILT_API_BASE, chunkUrl, openBrowser, ORIGIN, typeInto } from './helpers.mjs';
import { api, createAccount, disposeHttp, signInThroughFrame } from './session-helpers.mjs';

const COUNT = 10_000;
// A screenful of rows and the few drawn either side of it; far below a thousand.
const FEW = 60;

describe('a library of 10,000 liked tracks (plain browser)', () => {
  let browser;
  let page;
  let liked;
  before(async () => {
    const account = await createAccount();
    assert.deepEqual(await api('POST', '/__test/library', { email: account.email, likedTracks: COUNT }), {
      likedTracks: COUNT,
    });
    liked = await api('GET', '/liked-tracks', undefined, account.token);
    browser = await openBrowser({ height: 900 });
    page = browser.page;
    await page.goto(`${ORIGIN}/`);
    await signInThroughFrame(page, account.email, account.password);
    await page.locator('.library-view .track-table[aria-rowcount="10001"]').waitFor({ timeout: 60_000 });
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  const content = () => page.locator('.content');
  const rows = () => page.locator('.library-view .track-row:not(.track-head)');
  const rowOf = (title) => rows().filter({ has: page.locator('.track-title', { hasText: title }) });
  const scrollTo = (top) =>
    content().evaluate(
      (el, top) => el.scrollTo({ top: top === 'end' ? el.scrollHeight : top, behavior: 'instant' }),
      top,
    );
  const store = (pick) =>
    page.evaluate(
      async ({ url, pick }) => new Function('s', `return ${pick}`)((await import(url)).appStore.getState()),
      {
        url: chunkUrl('store'),
        pick,
      },
    );
  const activeTitle = () => store('s.queue.find((e) => e.key === s.activeKey)?.track.title ?? null');

  it('keeps only a few rows in the document while the scroll area is as tall as the whole list', async () => {
    const count = await rows().count();
    assert.ok(count > 5 && count < FEW, `${count} rows in the document`);
    const heights = await page.evaluate(() => {
      const row = document.querySelector('.library-view .track-row[aria-rowindex="2"]');
      return { row: row.getBoundingClientRect().height, area: document.querySelector('.content').scrollHeight };
    });
    assert.ok(heights.area >= COUNT * heights.row, JSON.stringify(heights));
    assert.ok(heights.area < COUNT * heights.row + 2000, JSON.stringify(heights));
    assert.equal(await rows().first().locator('.track-title').textContent(), liked[0].title);
  });

  it('scrolling to the end shows the last track, numbered, with still only a few rows', async () => {
    await scrollTo('end');
    const last = rowOf(liked.at(-1).title);
    await last.waitFor();
    assert.ok(await last.isVisible());
    assert.equal(await last.locator('.track-index').textContent(), String(COUNT));
    assert.ok((await rows().count()) < FEW);
    // A taller window draws more rows, still a few, and still ends at the last track.
    await page.setViewportSize({ width: 1440, height: 1400 });
    await scrollTo('end');
    await last.waitFor();
    const taller = await rows().count();
    assert.ok(taller < FEW + 10, `${taller} rows`);
    await page.setViewportSize({ width: 1440, height: 900 });
    await scrollTo(0);
    await rowOf(liked[0].title).waitFor();
  });

  it('scrolling does not make the page measure its rows on every step', async () => {
    // Reading a row's size lays the page out at once, in the middle of the frame.
    const reads = await page.evaluate(async () => {
      const area = document.querySelector('.content');
      const measure = Element.prototype.getBoundingClientRect;
      let rowReads = 0;
      let drawn = false;
      Element.prototype.getBoundingClientRect = function () {
        if (this.matches('.track-row[aria-rowindex]')) rowReads += 1;
        return measure.call(this);
      };
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      try {
        for (let step = 1; step <= 20; step++) {
          area.scrollTo({ top: step * 20 * 66, behavior: 'instant' });
          await frame();
        }
        // The rows far down were drawn, so the window did follow the scroll.
        drawn = !!document.querySelector('.track-row[aria-rowindex="402"]');
      } finally {
        Element.prototype.getBoundingClientRect = measure;
        area.scrollTo({ top: 0, behavior: 'instant' });
      }
      return { rowReads, drawn };
    });
    assert.deepEqual(reads, { rowReads: 0, drawn: true });
    await rowOf(liked[0].title).waitFor();
  });

  // Puts row `index` at the bottom of the view (`below` rows further down), then answers
  // the rows a view holds.
  const showAtBottom = (index, below = 0) =>
    page.evaluate(
      async ({ index, below }) => {
        const area = document.querySelector('.content');
        const first = document.querySelector('.library-view .track-rows > .track-row');
        const h = first.getBoundingClientRect().height;
        const rows = document.querySelector('.library-view .track-rows');
        const listTop = rows.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
        area.scrollTo({ top: listTop + (index + 1 + below) * h - area.clientHeight, behavior: 'instant' });
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return Math.floor(area.clientHeight / h);
      },
      { index, below },
    );
  const focusedRow = () =>
    page.evaluate(() => {
      const row = document.activeElement?.closest('.track-row');
      return row ? { label: document.activeElement.getAttribute('aria-label'), index: row.ariaRowIndex } : null;
    });

  it('a focused row keeps the focus while the rows around it are redrawn, and loses it once scrolled away', async () => {
    const at = 300;
    const view = await showAtBottom(at);
    const play = `Воспроизвести ${liked[at].title}`;
    await rowOf(liked[at].title).getByRole('button', { name: play }).focus();
    assert.deepEqual(await focusedRow(), { label: play, index: String(at + 2) });
    // A small step, then a step of more than half the drawn rows that keeps the row drawn
    // just above the view: the focus is on that track's button after each.
    await showAtBottom(at, 2);
    assert.deepEqual(await focusedRow(), { label: play, index: String(at + 2) });
    await showAtBottom(at, view + 3);
    assert.ok(await rowOf(liked[at].title).count(), 'the row is still drawn');
    assert.deepEqual(await focusedRow(), { label: play, index: String(at + 2) });
    // Far away the row is gone, and no other track took its focus.
    await showAtBottom(at + 500);
    assert.equal(await focusedRow(), null);
  });

  it('an open row menu follows a small scroll and closes when its button is redrawn for another track', async () => {
    // A tall window, so a step can redraw most rows while the menu's row stays in view.
    await page.setViewportSize({ width: 1440, height: 2000 });
    try {
      const at = 600;
      const view = await showAtBottom(at, 1);
      const jump = Math.floor((await rows().count()) / 2) + 1;
      assert.ok(jump + 2 < view, `a step of ${jump} rows keeps the row in a view of ${view}`);
      const label = `Действия: ${liked[at].title}`;
      await rowOf(liked[at].title).getByRole('button', { name: label }).click();
      const menus = page.getByRole('menu');
      await menus.waitFor();
      const open = () => menus.evaluateAll((m) => m.map((x) => x.getAttribute('aria-label')));
      await showAtBottom(at, 2);
      assert.deepEqual(await open(), [label]);
      await showAtBottom(at, 2 + jump);
      assert.ok(await rowOf(liked[at].title).isVisible());
      assert.deepEqual(await open(), []);
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 });
    }
  });

  it('the filter finds a track far down the list', async () => {
    const far = liked[9876];
    const field = page.getByLabel('Фильтр треков', { exact: true });
    await typeInto(field, far.title);
    await page.locator('.library-view .track-table[aria-rowcount="2"]').waitFor();
    assert.deepEqual(await rows().locator('.track-title').allTextContents(), [far.title]);
    await typeInto(field, '');
    await page.locator('.library-view .track-table[aria-rowcount="10001"]').waitFor();
  });

  it('a row far down plays, shows as the current one, and opens its menu', async () => {
    const far = liked[7000];
    await scrollTo(0);
    await page.evaluate(() => {
      const row = document.querySelector('.library-view .track-row[aria-rowindex="2"]');
      const area = document.querySelector('.content');
      const top = row.getBoundingClientRect().top - area.getBoundingClientRect().top;
      area.scrollTo({ top: top + 7000 * row.getBoundingClientRect().height - 200, behavior: 'instant' });
    });
    const row = rowOf(far.title);
    await row.getByRole('button', { name: `Воспроизвести ${far.title}` }).click();
    await page.waitForFunction(
      async ({ url, title }) => {
        const s = (await import(url)).appStore.getState();
        return s.queue.find((e) => e.key === s.activeKey)?.track.title === title;
      },
      { url: chunkUrl('store'), title: far.title },
    );
    await page.locator('.library-view .track-row.selected', { hasText: far.title }).waitFor();
    assert.equal(await store('s.queue.length'), COUNT);

    await row.getByRole('button', { name: `Действия: ${far.title}` }).click();
    const menu = page.getByRole('menu', { name: `Действия: ${far.title}` });
    await menu.waitFor();
    await menu.getByRole('menuitem', { name: 'Добавить в очередь' }).click();
    await page.waitForFunction(
      async ({ url, count }) => (await import(url)).appStore.getState().queue.length === count + 1,
      { url: chunkUrl('store'), count: COUNT },
    );
    assert.equal(await activeTitle(), far.title);
  });

  it('keys move between rows, through rows not yet drawn', async () => {
    await scrollTo(0);
    const first = rowOf(liked[0].title).getByRole('button', { name: `Воспроизвести ${liked[0].title}` });
    await first.focus();
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), `Воспроизвести ${liked[1].title}`);
    await page.keyboard.press('End');
    await page.waitForFunction(
      (want) => document.activeElement?.getAttribute('aria-label') === want,
      `Воспроизвести ${liked.at(-1).title}`,
    );
    assert.ok(await rowOf(liked.at(-1).title).isVisible());
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), `Воспроизвести ${liked.at(-2).title}`);
    await page.keyboard.press('Home');
    await page.waitForFunction(
      (want) => document.activeElement?.getAttribute('aria-label') === want,
      `Воспроизвести ${liked[0].title}`,
    );
    // Enter on the focused button plays that row, as a click does.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForFunction(
      async ({ url, title }) => {
        const s = (await import(url)).appStore.getState();
        return s.queue.find((e) => e.key === s.activeKey)?.track.title === title;
      },
      { url: chunkUrl('store'), title: liked[1].title },
    );
    assert.ok((await rows().count()) < FEW);
  });

  it('dragging a row deep in the list sends the whole new order', async () => {
    const sent = [];
    page.on('request', (r) => {
      for (const base of [API_BASE, BUILT_API_BASE]) {
        if (r.url() === `${base}/liked-tracks/reorder` && r.method() === 'POST') sent.push(JSON.parse(r.postData()));
      }
    });
    await page.getByLabel('Источник треков').selectOption('liked');
    await page.evaluate(() => {
      const row = document.querySelector('.library-view .track-row[aria-rowindex="2"]');
      const area = document.querySelector('.content');
      const top = row.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
      area.scrollTo({ top: top + 5000 * row.getBoundingClientRect().height - 100, behavior: 'instant' });
    });
    const from = rowOf(liked[5000].title);
    const to = rowOf(liked[5002].title);
    await to.waitFor();
    await from.dragTo(to, { sourcePosition: { x: 32, y: 8 }, targetPosition: { x: 32, y: 30 } });
    for (let i = 0; i < 100 && !sent.length; i++) await page.waitForTimeout(100);
    assert.equal(sent.length, 1, 'one reorder was sent');
    const order = sent[0].items.map((x) => x.trackId);
    assert.equal(order.length, COUNT);
    assert.deepEqual(order.slice(4999, 5004), [
      liked[4999].id,
      liked[5001].id,
      liked[5002].id,
      liked[5000].id,
      liked[5003].id,
    ]);
  });
});
