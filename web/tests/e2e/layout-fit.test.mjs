// The desktop window's page at the sizes a listener's screen gives it: 1024×600 (a small
// laptop, below the usual minimum), the 1100×680 minimum and 1366×768. In every main view
// each named control can be reached where it is drawn (the element at its centre is that
// control), the controls outside scroll areas are wholly on the screen, nothing lies under
// the window's buttons, the sidebar's playlists scroll on their own, long names are offered
// whole where they are cut, and a queue of 10,000 opens with only a screenful of rows.
// The public profile and a share page, which float the window's buttons over their own
// header, are looked at too.
// A screenshot of each view goes to build/screenshots for a look.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { chunkUrl, openBrowser, ORIGIN, screenshotPath } from './helpers.mjs';
import { api, createAccount, disposeHttp, signInThroughFrame, storeState, waitForStore } from './session-helpers.mjs';

const SIZES = [
  [1024, 600],
  [1100, 680],
  [1366, 768],
];
const PLAYLISTS = 16;
// A public profile of the stand-in, seen by the signed-in listener.
const PROFILE = '100004';
const LONG_TITLE = `${'Очень длинное название трека '.repeat(10)}конец`.slice(0, 300);

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const nav = (page) => page.getByRole('navigation', { name: 'Навигация' });
// Two painted frames after the fonts: the view is laid out as a listener sees it.
const settled = (page) =>
  page.evaluate(async () => {
    await document.fonts.ready;
    for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  });

/**
 * What is wrong with the layout on screen now, as a list of texts (empty when nothing is):
 * - a named control whose shown part's centre finds another element on top of it;
 * - a control outside any scroll area that is cut by the window's edge or its box;
 * - a control of the page under the floating window buttons.
 * Controls under a layer that floats over the page by design (an open dialog, the
 * narrow window's side panel, the queue's jump button, and for a control that scrolls, a
 * bar that stays put while it scrolls by) are left out where it covers them: the window
 * buttons are no such layer.
 */
function layoutProblems() {
  const NAMED =
    'button, a[href], input:not([type="hidden"]), select, textarea, [role="button"], [role="tab"], [role="separator"][tabindex]';
  const LAYERS = 'dialog[open], .modal-layer, .right-panel, .queue-jump, .action-menu';
  const name = (el) =>
    (
      el.getAttribute('aria-label') ||
      el.textContent ||
      el.getAttribute('title') ||
      el.getAttribute('placeholder') ||
      ''
    )
      .replace(/\s+/g, ' ')
      .trim()
      .slice(0, 40);
  const what = (el) => (el ? `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} «${name(el)}»` : 'nothing');
  const meet = (a, b) => ({
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  });
  const empty = (r) => r.right - r.left < 1 || r.bottom - r.top < 1;
  const pinned = (el) => {
    for (let at = el; at && at !== document.body; at = at.parentElement) {
      if (/^(fixed|sticky)$/.test(getComputedStyle(at).position)) return at;
    }
    return null;
  };
  const pageScrolls = document.scrollingElement.scrollHeight > innerHeight + 1;
  const problems = [];
  const modal = document.querySelector('dialog[open], [role="dialog"][aria-modal="true"]');
  const buttons = document.querySelector('.titlebar-floating .window-controls')?.getBoundingClientRect();
  for (const el of document.querySelectorAll(NAMED)) {
    if (!name(el) || el.closest('[inert]')) continue;
    if (modal && !modal.contains(el) && !el.closest('.titlebar')) continue;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden') continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    let shown = meet(r, { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
    let scrolled = pageScrolls && !pinned(el);
    for (let at = el.parentElement; at && at !== document.documentElement; at = at.parentElement) {
      const s = getComputedStyle(at);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      if (/(auto|scroll)/.test(s.overflowY + s.overflowX)) scrolled = true;
      const box = at.getBoundingClientRect();
      const left = box.left + at.clientLeft;
      const top = box.top + at.clientTop;
      shown = meet(shown, { left, top, right: left + at.clientWidth, bottom: top + at.clientHeight });
    }
    if (
      !scrolled &&
      (empty(shown) || shown.right - shown.left < r.width - 1 || shown.bottom - shown.top < r.height - 1)
    ) {
      problems.push(`${what(el)} is cut: ${JSON.stringify(r)} shown ${JSON.stringify(shown)}`);
      continue;
    }
    if (empty(shown)) continue;
    const x = (shown.left + shown.right) / 2;
    const y = (shown.top + shown.bottom) / 2;
    const hit = document.elementFromPoint(x, y);
    // A dialog drawn over the window brings its own copy of the window's buttons.
    const twin = el.closest('.window-controls') && hit?.closest('.window-controls button');
    const own =
      hit &&
      (hit === el ||
        el.contains(hit) ||
        hit.closest('label')?.control === el ||
        (twin && twin.getAttribute('aria-label') === el.getAttribute('aria-label')));
    if (!own) {
      const layer = hit?.closest(LAYERS);
      const bar = scrolled && hit && !hit.closest('.titlebar') ? pinned(hit) : null;
      const byDesign = [layer, bar].some((over) => over && !over.contains(el));
      if (!byDesign) problems.push(`${what(el)} lies under ${what(hit)} at ${x.toFixed(0)},${y.toFixed(0)}`);
    }
    if (buttons && !el.closest('.titlebar') && !empty(meet(shown, buttons))) {
      problems.push(`${what(el)} lies under the window buttons`);
    }
  }
  return problems;
}

describe("the desktop window's page at small sizes (fake shell)", () => {
  let browser;
  let page;
  let playlists;
  let sharePath;
  before(async () => {
    const account = await createAccount();
    playlists = [];
    for (let i = 1; i <= PLAYLISTS; i++) {
      const name =
        i === PLAYLISTS
          ? `Плейлист с очень длинным названием, которое не помещается ${i}`
          : `Плейлист ${String(i).padStart(2, '0')}`;
      playlists.push(await api('POST', '/playlists', { name }, account.token));
    }
    const found = await api('GET', '/tracks/search?q=Lumen&limit=4');
    for (const track of found) await api('PUT', `/liked-tracks/${track.id}`, undefined, account.token);
    sharePath = (await api('POST', '/shares', { trackId: found[0].id }, account.token)).path;
    browser = await openBrowser({
      shell: true,
      nativeToken: account.token,
      width: 1366,
      height: 768,
      commands: { downloads_list: [], downloads_jobs: [], autostart_get: false, discord_status: 'disabled' },
    });
    page = browser.page;
    await page.goto(`${ORIGIN}/`);
    await signInThroughFrame(page, account.email, account.password);
    await waitForStore(page, (s) => s.playlistsReady && s.playlists.length === PLAYLISTS, 'the 16 playlists');
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  const openView = async (label, ready) => {
    await button(nav(page), label).click();
    await page.locator(ready).first().waitFor();
  };
  const VIEWS = [
    ['home', () => openView('Главная', '.home-view')],
    ['search', () => openView('Поиск', '.search-view')],
    ['library', () => openView('Моя музыка', '.library-view .track-row[aria-rowindex="2"]')],
    [
      'playlist',
      async () => {
        await nav(page).getByTitle('Плейлист 01', { exact: true }).click();
        await page.getByRole('heading', { name: 'Плейлист 01' }).waitFor();
      },
    ],
    ['downloads', () => openView('Скачанное', '.downloads-view')],
    ['settings', () => openView('Профиль', '.settings-page')],
    [
      'equaliser',
      async () => {
        await button(page.locator('footer.player-bar'), 'Настройки плеера').click();
        await page.getByRole('menuitem', { name: 'Эквалайзер' }).click();
        await page.getByRole('dialog', { name: 'Эквалайзер' }).waitFor();
      },
    ],
    [
      'queue',
      async () => {
        await openView('Моя музыка', '.library-view .track-row[aria-rowindex="2"]');
        await button(page.locator('footer.player-bar'), 'Очередь воспроизведения').click();
        await page.locator('aside.right-panel').waitFor();
      },
    ],
  ];

  it('at 1024×600, 1100×680 and 1366×768 each named control of every main view is where it is drawn', async () => {
    // A queue to show in the bar and the panel.
    await page.evaluate(
      async ({ url }) => {
        const { appStore, setAppState } = await import(url);
        const liked = appStore.getState().liked;
        const queue = liked.map((track, i) => ({ key: `layout-${i}`, track, source: 'server' }));
        setAppState({ queue, activeKey: queue[0].key });
      },
      { url: chunkUrl('store') },
    );
    const problems = [];
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.goto(`${ORIGIN}/`);
      await nav(page).waitFor();
      // The desktop window never gets the phone notice, however small.
      assert.equal(await page.locator('.desktop-notice').count(), 0, `${width}×${height}`);
      for (const [view, open] of VIEWS) {
        await open();
        await settled(page);
        await page.screenshot({ path: screenshotPath(`layout-${width}x${height}-${view}.png`) });
        for (const p of await page.evaluate(layoutProblems)) problems.push(`${width}×${height} ${view}: ${p}`);
        if (view === 'queue') await button(page.locator('footer.player-bar'), 'Очередь воспроизведения').click();
        if (view === 'equaliser') await page.keyboard.press('Escape');
      }
      await page.goto(`${ORIGIN}/users/${PROFILE}`);
      await page.locator('.pp-header .pp-me').waitFor();
      await page.locator('.pp-music [role=row]:not(.track-head)').first().waitFor();
      await settled(page);
      await page.screenshot({ path: screenshotPath(`layout-${width}x${height}-profile.png`) });
      for (const p of await page.evaluate(layoutProblems)) problems.push(`${width}×${height} profile: ${p}`);
      await page.goto(`${ORIGIN}/${sharePath}`);
      await page.locator('.share-header .share-open-link').waitFor();
      await page.locator('.share-card .share-title').waitFor();
      await settled(page);
      await page.screenshot({ path: screenshotPath(`layout-${width}x${height}-share.png`) });
      for (const p of await page.evaluate(layoutProblems)) problems.push(`${width}×${height} share: ${p}`);
    }
    assert.deepEqual(problems, []);
  });

  it('the public profile header keeps its link to the listener clear of the window buttons', async () => {
    await page.setViewportSize({ width: 1024, height: 600 });
    await page.goto(`${ORIGIN}/users/${PROFILE}`);
    const me = page.locator('.pp-header .pp-me');
    await me.waitFor();
    await settled(page);
    const found = await me.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const buttons = document.querySelector('.titlebar-floating .window-controls').getBoundingClientRect();
      return { own: el === hit || el.contains(hit), clear: r.right <= buttons.left };
    });
    assert.deepEqual(found, { own: true, clear: true });
  });

  it('at 1024×600 the 16 playlists scroll in their own area above the profile button, and each can be clicked', async () => {
    await page.setViewportSize({ width: 1024, height: 600 });
    await page.goto(`${ORIGIN}/`);
    await nav(page).waitFor();
    const area = nav(page).locator('.nav-playlists');
    const profile = button(nav(page), 'Профиль');
    const profileBox = await profile.boundingBox();
    const entries = area.locator('.nav-playlist');
    assert.equal(await entries.count(), PLAYLISTS);
    const fits = await area.evaluate((el) => el.scrollHeight > el.clientHeight);
    assert.ok(fits, 'at this size the playlists take more than their area');
    for (let i = 0; i < PLAYLISTS; i++) {
      const entry = entries.nth(i);
      await entry.evaluate((el) => el.scrollIntoView({ block: 'nearest', behavior: 'instant' }));
      const state = await entry.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { own: el === hit || el.contains(hit), title: el.title };
      });
      assert.ok(state.own, `the entry ${state.title} is covered`);
      // Scrolling moves the playlists only.
      assert.deepEqual(await profile.boundingBox(), profileBox);
    }
    const last = entries.nth(PLAYLISTS - 1);
    const name = await last.getAttribute('title');
    await last.click();
    await page.getByRole('heading', { name }).waitFor();
    const profileHit = await profile.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    });
    assert.ok(profileHit, 'the profile button is not covered');
  });

  it('long names are cut in the bar, the track rows and the queue, with the whole name offered there', async () => {
    await page.setViewportSize({ width: 1024, height: 600 });
    await page.goto(`${ORIGIN}/`);
    await openView('Моя музыка', '.library-view .track-row[aria-rowindex="2"]');
    await page.evaluate(
      async ({ url, title }) => {
        const { appStore, setAppState } = await import(url);
        const liked = appStore.getState().liked.map((t, i) => (i === 0 ? { ...t, title } : t));
        const queue = liked.map((track, i) => ({ key: `long-${i}`, track, source: 'server' }));
        setAppState({ liked, queue, activeKey: queue[0].key, panel: 'queue' });
      },
      { url: chunkUrl('store'), title: LONG_TITLE },
    );
    for (const where of [
      'footer.player-bar .player-title',
      '.library-view .track-row[aria-rowindex="2"] .track-title',
      'aside.right-panel .queue-row .track-title',
    ]) {
      const shown = page.locator(where).first();
      await shown.waitFor();
      const text = await shown.evaluate((el) => ({ cut: el.scrollWidth > el.clientWidth, whole: el.title }));
      assert.deepEqual(text, { cut: true, whole: LONG_TITLE }, where);
    }
  });

  it('the queue panel of 10,000 entries shows a screenful of rows, scrolls to its end and follows a track change', async () => {
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.goto(`${ORIGIN}/`);
    await nav(page).waitFor();
    const COUNT = 10_000;
    await page.evaluate(
      async ({ url, count }) => {
        const { appStore, setAppState } = await import(url);
        const liked = appStore.getState().liked;
        const queue = Array.from({ length: count }, (_, i) => ({
          key: `big-${i}`,
          track: { ...liked[i % liked.length], title: `Запись ${i + 1}` },
          source: 'server',
        }));
        setAppState({ queue, activeKey: queue[0].key, panel: null });
      },
      { url: chunkUrl('store'), count: COUNT },
    );
    const bar = page.locator('footer.player-bar');
    await button(bar, 'Очередь воспроизведения').click();
    const panel = page.locator('aside.right-panel');
    await panel.getByRole('tab', { name: `Очередь ${COUNT}` }).waitFor();
    const rows = panel.locator('.queue-row');
    await rows.first().waitFor();
    const few = async () => {
      const n = await rows.count();
      assert.ok(n > 5 && n < 60, `${n} rows in the document`);
    };
    await few();
    assert.equal(await rows.first().locator('.track-title').textContent(), 'Запись 1');
    await panel.locator('.queue-list').evaluate((el) => el.scrollTo({ top: el.scrollHeight, behavior: 'instant' }));
    const last = rows.filter({ hasText: `Запись ${COUNT}` });
    await last.waitFor();
    assert.ok(await last.isVisible());
    assert.equal(await last.getAttribute('aria-posinset'), String(COUNT));
    await few();
    // The active entry is far above: the jump brings it back, drawn and marked.
    await button(panel, 'К текущему треку (выше)').click();
    await panel.locator('.queue-row.selected', { hasText: 'Запись 1' }).waitFor();
    await button(bar, 'Следующий трек').click();
    await panel.locator('.queue-row.selected', { hasText: 'Запись 2' }).waitFor();
    assert.equal((await storeState(page)).activeKey, 'big-1');
    await few();
    await page.evaluate(
      async (url) => (await import(url)).setAppState({ queue: [], activeKey: null }),
      chunkUrl('store'),
    );
  });
});
