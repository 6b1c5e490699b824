import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { after, describe, it } from 'node:test';
import {
  API_BASE,
  BUILT_API_BASE,
  chunkUrl,
  DEMO_LOGIN,
  DEMO_PASSWORD,
  openBrowser,
  ORIGIN,
  typeInto,
  WEB,
} from './helpers.mjs';
import {
  addFault,
  api,
  clearFaults,
  createAccount,
  disposeHttp,
  signInThroughFrame,
  storeState,
  waitForStore,
} from './session-helpers.mjs';

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const apiPath = (url) => {
  for (const base of [API_BASE, BUILT_API_BASE]) if (url.startsWith(`${base}/`)) return url.slice(base.length);
  return null;
};

/** A fresh browser profile holding a stored session of `account`. */
async function openSignedIn(account, { width = 1440, before: prepare } = {}) {
  const browser = await openBrowser({ width });
  const { page } = browser;
  await page.goto(`${ORIGIN}/`);
  await button(page, 'Войти').waitFor();
  if (prepare) await page.evaluate(prepare);
  await signInThroughFrame(page, account.email, account.password);
  await waitForStore(page, (s) => s.playlistsReady, 'the library');
  return browser;
}

describe('main layout and library views (plain browser)', () => {
  const open = [];
  after(async () => {
    for (const b of open) await b.close().catch(() => undefined);
    await disposeHttp();
  });

  /** A new listener who likes one track and plays it. */
  async function playingLiked(trackId) {
    const account = await createAccount();
    await api('PUT', `/liked-tracks/${trackId}`, undefined, account.token);
    const browser = await openSignedIn(account);
    open.push(browser);
    const { page } = browser;
    await page.locator('.track-row').first().waitFor();
    await button(page, 'Слушать').click();
    await waitForStore(page, (s) => s.playing, 'playback');
    return page;
  }

  it('the demo listener signs in, opens a playlist and hears it play', async () => {
    const browser = await openBrowser();
    open.push(browser);
    const { page } = browser;
    await page.goto(`${ORIGIN}/`);
    // An empty profile starts at the sign-in frame: no navigation yet.
    await button(page, 'Создать аккаунт').waitFor();
    assert.equal(await page.getByRole('navigation', { name: 'Навигация' }).count(), 0);
    await signInThroughFrame(page, DEMO_LOGIN, DEMO_PASSWORD);
    const state = await waitForStore(page, (s) => s.playlistsReady && s.liked.length > 0, 'the demo library');
    assert.ok(state.playlists.length > 0, 'the demo listener has playlists');
    await page.locator('.track-row').first().waitFor();

    const nav = page.getByRole('navigation', { name: 'Навигация' });
    // The downloads item belongs to the shell only.
    assert.equal(await button(nav, 'Скачанное').count(), 0);
    const first = state.playlists.find((p) => (p.trackCount ?? 1) > 0) ?? state.playlists[0];
    await nav.getByTitle(first.name, { exact: true }).click();
    await page.getByRole('heading', { name: first.name }).waitFor();
    await button(page, 'Слушать').click();
    await waitForStore(page, (s) => s.playing && s.position > 1, 'the position to move', 30_000);
    // The bar shows the playing track, its moving position and the pause button.
    const playing = await storeState(page);
    const active = playing.queue.find((e) => e.key === playing.activeKey).track;
    const bar = page.locator('footer.player-bar');
    assert.equal(await bar.locator('.player-title').textContent(), active.title);
    assert.equal(await bar.locator('.player-artist').textContent(), active.artist);
    await button(bar, 'Пауза').waitFor();
    // The bar renders after the store changes, and the line's length waits for the duration.
    await page
      .waitForFunction(
        () =>
          Number(document.querySelector('footer.player-bar input[aria-label="Позиция воспроизведения"]')?.value) > 1,
        null,
        { timeout: 20_000 },
      )
      .catch(() => assert.fail('the seek line follows the position'));
    assert.notEqual(await bar.locator('.seek-line .time').first().textContent(), '0:00');
    // Back to the playlists tab.
    await button(page, 'Плейлисты').first().click();
    assert.equal((await storeState(page)).librarySection, 'playlists');
  });

  it('switching quickly between two playlists shows only the second, even when the first answers last', async () => {
    const account = await createAccount();
    const one = await api('POST', '/playlists', { name: 'Первый' }, account.token);
    const two = await api('POST', '/playlists', { name: 'Второй' }, account.token);
    const browser = await openSignedIn(account);
    open.push(browser);
    const { page } = browser;
    let releaseFirst;
    const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
    let firstAnswered = false;
    await page.route('**/api/playlists/*', async (route) => {
      const path = apiPath(route.request().url());
      if (path === `/playlists/${one.id}` && route.request().method() === 'GET') {
        await firstHeld;
        await route.fallback();
        firstAnswered = true;
        return;
      }
      await route.fallback();
    });
    const nav = page.getByRole('navigation', { name: 'Навигация' });
    await nav.getByTitle('Первый', { exact: true }).click();
    await nav.getByTitle('Второй', { exact: true }).click();
    await page.getByRole('heading', { name: 'Второй' }).waitFor();
    releaseFirst();
    while (!firstAnswered) await new Promise((r) => setTimeout(r, 50));
    // Give the late answer its chance to land.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(await page.getByRole('heading', { name: 'Первый' }).count(), 0);
    await page.getByRole('heading', { name: 'Второй' }).waitFor();
    assert.equal((await storeState(page)).routePlaylistId, two.id);
  });

  it('keys: Space toggles except in a text field; Ctrl+K opens search with the last query', async () => {
    const [track] = await api('GET', '/tracks/search?q=Lumen&limit=1');
    const page = await playingLiked(track.id);
    // Space in the filter field types a blank.
    const filter = page.getByLabel('Фильтр треков', { exact: true });
    await typeInto(filter, 'a b');
    assert.equal(await filter.inputValue(), 'a b');
    assert.equal((await storeState(page)).playing, true);
    await typeInto(filter, '');
    // Space on the page pauses.
    await page.locator('h1').first().click();
    await page.keyboard.press('Space');
    await waitForStore(page, (s) => !s.playing, 'the pause');
    // Ctrl+K carries the last submitted query into the search view.
    await page.evaluate(async (url) => {
      const { appStore } = await import(url);
      appStore.setState({ searchSubmittedQuery: 'Lumen', searchQuery: '' });
    }, chunkUrl('store'));
    await page.keyboard.press('Control+k');
    const state = await waitForStore(page, (s) => s.view === 'search', 'the search view');
    assert.equal(state.searchQuery, 'Lumen');
  });

  it('Space in the lyrics scrolls them, in the side panel and full screen, and leaves playback alone', async () => {
    // A track the stand-in has timed words for, long enough to scroll.
    const { catalog } = await import(join(dirname(WEB), 'service', 'dist', 'src', 'catalog.js'));
    const sung = catalog().tracks.find((t) => t.lines.length >= 7 && t.lyrics.lrclib);
    assert.ok(sung, 'the catalog has a track with seven lines');
    const page = await playingLiked(sung.uuid);
    const bar = page.locator('footer.player-bar');
    await button(bar, 'Пауза').click();
    await button(bar, 'Воспроизвести').waitFor();

    const spaceScrolls = async (scope) => {
      const viewport = scope.locator('.lyrics-viewport');
      await viewport.locator('.lyrics-line').first().waitFor();
      // Wait for the reader's own alignment to end before taking the start.
      const from = await viewport.evaluate(async (el) => {
        let last = -1;
        while (el.scrollTop !== last) {
          last = el.scrollTop;
          await new Promise((r) => setTimeout(r, 300));
        }
        return last;
      });
      await viewport.focus();
      await page.keyboard.press('Space');
      await page
        .waitForFunction(([el, start]) => el.scrollTop > start + 20, [await viewport.elementHandle(), from])
        .catch(() => assert.fail('Space scrolls the lyrics'));
      assert.equal(await button(bar, 'Воспроизвести').count(), 1, 'playback keeps its state');
      await scope.locator('.lyrics-reader.manual').waitFor();
    };

    await button(bar, 'Текст песни').click();
    const panel = page.locator('.panel-lyrics');
    await spaceScrolls(panel);
    await button(page, 'Текст на весь экран').click();
    await spaceScrolls(page.getByRole('dialog', { name: 'Текст песни на весь экран' }));
  });

  it('a stored navigation width of 100 collapses the sidebar; the button widens it', async () => {
    const account = await createAccount();
    const browser = await openSignedIn(account);
    open.push(browser);
    const { page } = browser;
    // The width is read when the program starts.
    await page.evaluate(() => localStorage.setItem('zvk.web.providers.navWidth', '100'));
    await page.reload();
    await page.getByRole('heading', { name: 'Моя музыка' }).waitFor();
    const frame = page.locator('.desktop-shell');
    assert.match(await frame.getAttribute('class'), /nav-collapsed/);
    await button(page, 'Развернуть панель').click();
    await button(page, 'Свернуть панель').waitFor();
    assert.doesNotMatch(await frame.getAttribute('class'), /nav-collapsed/);
    assert.equal(await page.evaluate(() => localStorage.getItem('zvk.web.providers.navWidth')), '208');
  });

  it('removing a liked track sends the delete and reloads; dragging sends the whole new order', async () => {
    const account = await createAccount();
    const tracks = await api('GET', '/tracks/search?q=Lumen&limit=3');
    assert.ok(tracks.length >= 3);
    for (const t of tracks) await api('PUT', `/liked-tracks/${t.id}`, undefined, account.token);
    const browser = await openSignedIn(account);
    open.push(browser);
    const { page } = browser;
    const sent = [];
    page.on('request', (r) => {
      const path = apiPath(r.url());
      if (path && r.method() !== 'OPTIONS') sent.push({ line: `${r.method()} ${path}`, body: r.postData() });
    });
    await page.getByLabel('Источник треков').selectOption('liked');
    const rows = page.locator('.track-row:not(.track-head)');
    await rows.nth(2).waitFor();
    const before = (await storeState(page)).liked.map((t) => t.id);
    assert.equal(await rows.nth(0).getAttribute('draggable'), 'true');
    // Held by the gap between the number and the title, where no button takes the press.
    await rows.nth(0).dragTo(rows.nth(2), { sourcePosition: { x: 32, y: 8 }, targetPosition: { x: 32, y: 30 } });
    await waitForStore(
      page,
      (s) => s.liked[2]?.id === before[0],
      `the new order (sent: ${JSON.stringify(sent.map((x) => x.line))})`,
    ).catch((e) => {
      throw new Error(`${e.message} sent=${JSON.stringify(sent)}`);
    });
    const reorder = sent.find((s) => s.line === 'POST /liked-tracks/reorder');
    assert.ok(reorder, 'the reorder was sent');
    const items = JSON.parse(reorder.body).items;
    assert.deepEqual(
      items,
      [before[1], before[2], before[0]].map((trackId, position) => ({ trackId, position })),
    );

    // With a filter typed the rows cannot be dragged.
    await typeInto(page.getByLabel('Фильтр треков', { exact: true }), 'a');
    assert.equal(await rows.first().getAttribute('draggable'), 'false');
    await typeInto(page.getByLabel('Фильтр треков', { exact: true }), '');

    const victim = (await storeState(page)).liked[0];
    await rows.first().hover();
    await rows
      .first()
      .getByRole('button', { name: /Действия|Ещё|меню/i })
      .first()
      .click();
    await page.getByRole('menuitem', { name: /Удалить/ }).click();
    await waitForStore(page, (s) => !s.liked.some((t) => t.id === victim.id), 'the reload without the track');
    assert.ok(sent.some((s) => s.line === `DELETE /liked-tracks/${victim.id}`));
  });

  it('an imported playlist offers sync and export but no edit; deleting a playlist returns to the playlists tab', async () => {
    const account = await createAccount();
    const found = await api('GET', '/soundcloud/search?q=Night%20Drives&limit=5', undefined, account.token);
    const source = found.playlists.find((p) => p.title === 'Night Drives');
    assert.ok(source, 'the catalog has the playlist to import');
    const imported = await api(
      'POST',
      '/playlists/import-soundcloud',
      { type: 'playlist', id: source.id, url: null },
      account.token,
    );
    const mine = await api('POST', '/playlists', { name: 'На удаление' }, account.token);
    const browser = await openSignedIn(account);
    open.push(browser);
    const { page } = browser;
    const nav = page.getByRole('navigation', { name: 'Навигация' });
    {
      await nav.getByTitle(imported.name, { exact: true }).click();
      await page.getByRole('heading', { name: imported.name }).waitFor();
      assert.equal(await button(page, 'Добавить треки').count(), 0);
      await button(page, 'Действия плейлиста').click();
      const menu = page.getByRole('menu');
      await menu.getByRole('menuitem', { name: 'Синхронизировать' }).waitFor();
      await menu.getByRole('menuitem', { name: 'Экспорт TXT' }).waitFor();
      assert.equal(await menu.getByRole('menuitem', { name: 'Редактировать' }).count(), 0);
      await page.keyboard.press('Escape');
    }
    await nav.getByTitle('На удаление', { exact: true }).click();
    await page.getByRole('heading', { name: 'На удаление' }).waitFor();
    await button(page, 'Действия плейлиста').click();
    await page.getByRole('menuitem', { name: 'Удалить плейлист' }).click();
    await page.getByText('«На удаление» будет удалён из аккаунта на всех устройствах.').waitFor();
    await button(page.getByRole('dialog'), 'Удалить плейлист').click();
    const state = await waitForStore(
      page,
      (s) => s.view === 'library' && s.librarySection === 'playlists',
      'the playlists tab',
    );
    assert.ok(!state.playlists.some((p) => p.id === mine.id));
  });

  it('"Импорт TXT" refuses a file in a legacy encoding and a list the service cannot hold, adding no rows', async () => {
    const account = await createAccount();
    const mine = await api('POST', '/playlists', { name: 'Из файла' }, account.token);
    const browser = await openSignedIn(account);
    open.push(browser);
    const { page } = browser;
    await page.getByRole('navigation', { name: 'Навигация' }).getByTitle('Из файла', { exact: true }).click();
    await page.getByRole('heading', { name: 'Из файла' }).waitFor();
    const importFile = async (buffer) => {
      const chooser = page.waitForEvent('filechooser');
      await button(page, 'Действия плейлиста').click();
      await page.getByRole('menuitem', { name: 'Импорт TXT' }).click();
      await (await chooser).setFiles({ name: 'list.txt', mimeType: 'text/plain', buffer });
    };
    const shown = () =>
      page
        .locator('.content .track-row:not(.track-head)')
        .evaluateAll((rows) =>
          rows.map(
            (row) =>
              `${row.querySelector('.track-artist').textContent} - ${row.querySelector('.track-title').textContent}`,
          ),
        );
    const saved = async () =>
      (await api('GET', `/playlists/${mine.id}`, undefined, account.token)).txtTracks.map(
        (row) => `${row.track.artist} - ${row.track.title}`,
      );
    const lines = ['Кино - Группа крови', 'Алиса - Трасса Е-95'];
    const text = `${lines.join('\r\n')}\r\n`;

    // Saved by an old Windows editor: one byte a letter, А..я from 0xC0.
    const cp1251 = Buffer.from(
      Array.from(text, (c) => (c >= 'А' && c <= 'я' ? c.charCodeAt(0) - 0x410 + 0xc0 : c.charCodeAt(0))),
    );
    await importFile(cp1251);
    await page
      .locator('.toast', { hasText: 'Файл не в кодировке UTF-8. Сохраните его в UTF-8 и повторите импорт.' })
      .waitFor();
    await page.getByText('0 треков').waitFor();
    assert.deepEqual(await shown(), []);
    assert.deepEqual(await saved(), []);

    // The same lines in UTF-8 come in as written.
    await importFile(Buffer.from(text));
    await page.locator('.toast', { hasText: 'Импортировано строк: 2' }).waitFor();
    await page.getByText('2 треков').waitFor();
    assert.deepEqual(await shown(), lines);

    // With the two rows there, 4,999 more pass the service's cap of 5,000 entries.
    const many = Array.from({ length: 4999 }, (_, i) => `Artist ${i} - Song ${i}`).join('\n');
    await importFile(Buffer.from(many));
    await page
      .locator('.toast', { hasText: 'Слишком много строк для одного плейлиста. Разделите список на несколько файлов.' })
      .waitFor();
    assert.deepEqual(await shown(), lines);
    assert.deepEqual(await saved(), lines);
  });

  it('the picker adds the selected liked track and reports the count', async () => {
    const account = await createAccount();
    await api(
      'PUT',
      '/library/txt-tracks',
      { tracks: [{ artist: 'Нет такого', title: 'Совсем нет' }] },
      account.token,
    ).catch(() => null);
    const [track] = await api('GET', '/tracks/search?q=Lumen&limit=1');
    await api('PUT', `/liked-tracks/${track.id}`, undefined, account.token);
    const target = await api('POST', '/playlists', { name: 'Цель' }, account.token);
    const browser = await openSignedIn(account);
    open.push(browser);
    const { page } = browser;
    await page.getByRole('navigation', { name: 'Навигация' }).getByTitle('Цель', { exact: true }).click();
    await page.getByRole('heading', { name: 'Цель' }).waitFor();
    await button(page, 'Добавить треки').click();
    const dialog = page.getByRole('dialog');
    await button(dialog, 'Выбрать все').click();
    await button(dialog, 'Добавить (1)').click();
    await page.getByText('Добавлено треков: 1').waitFor();
    const full = await api('GET', `/playlists/${target.id}`, undefined, account.token);
    assert.deepEqual(
      full.tracks.map((i) => i.track.id),
      [track.id],
    );
  });

  it('the picker adds what resolves from another playlist and reports what did not', async () => {
    const account = await createAccount();
    const [known] = await api('GET', '/tracks/search?q=Lumen&limit=1');
    const source = await api('POST', '/playlists', { name: 'Источник' }, account.token);
    await api(
      'PUT',
      `/playlists/${source.id}/txt-tracks`,
      {
        tracks: [
          { artist: known.artist, title: known.title },
          { artist: 'Никто', title: 'Нигде такого нет' },
        ],
      },
      account.token,
    );
    const target = await api('POST', '/playlists', { name: 'Куда' }, account.token);
    const browser = await openSignedIn(account);
    open.push(browser);
    const { page } = browser;
    await page.getByRole('navigation', { name: 'Навигация' }).getByTitle('Куда', { exact: true }).click();
    await page.getByRole('heading', { name: 'Куда' }).waitFor();
    await button(page, 'Добавить треки').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('tab', { name: 'Плейлисты' }).click();
    await dialog.getByRole('button', { name: /Источник/ }).click();
    await button(dialog, 'Выбрать все').click();
    await button(dialog, 'Добавить (2)').click();
    const { notice } = await waitForStore(page, (st) => st.notice !== null, 'the notice');
    assert.equal(notice, 'Не добавлено: 1. Повторите попытку для оставшихся треков.');
    // The dialog stays with the one that did not resolve still selected.
    await dialog.getByText('Выбрано: 1').waitFor();
    const full = await api('GET', `/playlists/${target.id}`, undefined, account.token);
    assert.deepEqual(
      full.tracks.map((i) => i.track.id),
      [known.id],
    );
  });

  it('adding the playing track to the open playlist through the player menu shows it there at once', async () => {
    const account = await createAccount();
    const [track] = await api('GET', '/tracks/search?q=Lumen&limit=1');
    await api('PUT', `/liked-tracks/${track.id}`, undefined, account.token);
    const target = await api('POST', '/playlists', { name: 'Открытый' }, account.token);
    const browser = await openSignedIn(account);
    open.push(browser);
    const { page } = browser;
    await page.locator('.track-row').first().waitFor();
    await button(page, 'Слушать').click();
    await waitForStore(page, (s) => s.activeKey !== null, 'a current track');
    await page.getByRole('navigation', { name: 'Навигация' }).getByTitle('Открытый', { exact: true }).click();
    await page.getByRole('heading', { name: 'Открытый' }).waitFor();
    const rows = page.locator('.content .track-row:not(.track-head)');
    assert.equal(await rows.count(), 0, 'the playlist starts empty');
    await button(page.locator('footer.player-bar'), 'Настройки плеера').click();
    await page.getByRole('menuitem', { name: 'Добавить в плейлист' }).click();
    await button(page.getByRole('dialog', { name: 'Добавить в плейлист' }), 'Открытый').click();
    await page.getByText('Трек добавлен в плейлист').waitFor();
    // The open playlist shows the new row without leaving it.
    await rows.filter({ hasText: track.title }).first().waitFor();
    assert.equal((await storeState(page)).routePlaylistId, target.id);
  });

  it('"Добавить файлы" in the downloads view imports through the shell and says how many were added', async () => {
    const account = await createAccount();
    const browser = await openBrowser({
      shell: true,
      commands: { downloads_list: [], downloads_jobs: [], import_audio: [{ id: 'local:1' }, { id: 'local:2' }] },
    });
    open.push(browser);
    const { page } = browser;
    await page.goto(`${ORIGIN}/`);
    await signInThroughFrame(page, account.email, account.password);
    await button(page.getByRole('navigation', { name: 'Навигация' }), 'Скачанное').click();
    await button(page.locator('.downloads-view'), 'Добавить файлы').click();
    await page
      .locator('.toast', { hasText: 'Добавлено файлов: 2' })
      .or(page.getByText('Добавлено файлов: 2'))
      .first()
      .waitFor();
    assert.equal(await page.evaluate(() => window.__zvkCalls.filter((c) => c.cmd === 'import_audio').length), 1);
    assert.equal((await storeState(page)).view, 'downloads');
  });

  it('dialogs in the shell take the focus, keep the page behind inert and give the focus back on close', async () => {
    const account = await createAccount();
    const [track] = await api('GET', '/tracks/search?q=Lumen&limit=1');
    await api('PUT', `/liked-tracks/${track.id}`, undefined, account.token);
    const browser = await openBrowser({ shell: true, commands: { downloads_list: [], downloads_jobs: [] } });
    open.push(browser);
    const { page } = browser;
    await page.goto(`${ORIGIN}/`);
    await signInThroughFrame(page, account.email, account.password);
    await page.locator('.track-row').first().waitFor();
    await button(page, 'Слушать').click();
    await waitForStore(page, (s) => s.activeKey !== null, 'a current track');
    const focus = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const nav = document.querySelector('nav.sidebar').getBoundingClientRect();
        const hit = document.elementFromPoint(nav.left + nav.width / 2, nav.top + nav.height / 2);
        return {
          inDialog: !!el?.closest('dialog[open]'),
          inTitleBar: !!el?.closest('.titlebar'),
          label: el?.getAttribute('aria-label') ?? el?.getAttribute('placeholder') ?? null,
          modal: document.querySelector('dialog[open]')?.getAttribute('aria-modal') === 'true',
          pageReachable: !!hit && !hit.closest('dialog, .modal-layer'),
        };
      });
    const minimised = () =>
      page.evaluate(() => window.__zvkCalls.filter((c) => c.cmd === 'plugin:window|minimize').length);

    // The equaliser, from the player's menu.
    await button(page.locator('footer.player-bar'), 'Настройки плеера').click();
    await page.getByRole('menuitem', { name: 'Эквалайзер' }).click();
    const eq = page.getByRole('dialog', { name: 'Эквалайзер' });
    await eq.waitFor();
    let now = await focus();
    assert.deepEqual(
      [now.inDialog, now.inTitleBar, now.modal, now.pageReachable],
      [true, false, true, false],
      JSON.stringify(now),
    );
    await page.keyboard.press('Enter');
    assert.equal(await minimised(), 0, 'Enter does not minimise the window');
    await page.keyboard.press('Escape');
    await eq.waitFor({ state: 'detached' });
    assert.equal((await focus()).label, 'Настройки плеера');

    // The playlist editor, through the creation choice; Enter on its empty name asks for one.
    await button(page.getByRole('navigation', { name: 'Навигация' }), 'Создать плейлист').click();
    await page
      .getByRole('dialog', { name: 'Плейлисты' })
      .getByRole('button', { name: /^Создать плейлист/ })
      .click();
    const editor = page.getByRole('dialog', { name: 'Новый плейлист' });
    await editor.waitFor();
    now = await focus();
    assert.deepEqual(
      [now.inDialog, now.inTitleBar, now.modal, now.label],
      [true, false, true, 'Название плейлиста'],
      JSON.stringify(now),
    );
    await page.keyboard.press('Enter');
    await editor.getByText('Введите название', { exact: true }).waitFor();
    assert.equal(await minimised(), 0);
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    assert.equal((await focus()).label, 'Создать плейлист');

    // A click beside the box closes a dialog too.
    await button(page.locator('footer.player-bar'), 'Настройки плеера').click();
    await page.getByRole('menuitem', { name: 'Эквалайзер' }).click();
    await eq.waitFor();
    const box = await eq.boundingBox();
    await page.mouse.click(Math.max(2, box.x - 12), box.y + box.height / 2);
    await eq.waitFor({ state: 'detached' });
  });

  it('the picker hands over each add as it lands: a later failure keeps what was added out of the selection, and a stop says why', async () => {
    const account = await createAccount();
    const [liked] = await api('GET', '/tracks/search?q=Lumen&limit=1');
    await api('PUT', `/liked-tracks/${liked.id}`, undefined, account.token);
    await api('PUT', '/library/txt-tracks', { tracks: [{ artist: 'Нет такого', title: 'Совсем нет' }] }, account.token);
    const source = await api('POST', '/playlists', { name: 'Откуда' }, account.token);
    await api(
      'PUT',
      `/playlists/${source.id}/txt-tracks`,
      { tracks: [{ artist: 'Никто', title: 'Нигде такого нет' }] },
      account.token,
    );
    const target = await api('POST', '/playlists', { name: 'Сюда' }, account.token);
    const browser = await openSignedIn(account);
    open.push(browser);
    const { page } = browser;
    try {
      await page.getByRole('navigation', { name: 'Навигация' }).getByTitle('Сюда', { exact: true }).click();
      await page.getByRole('heading', { name: 'Сюда' }).waitFor();
      await button(page, 'Добавить треки').click();
      const dialog = page.getByRole('dialog', { name: 'Добавить треки' });
      await button(dialog, 'Выбрать все').click();
      await dialog.getByRole('tab', { name: 'TXT-плейлист' }).click();
      await button(dialog, 'Выбрать все').click();
      await dialog.getByText('Выбрано: 2').waitFor();
      // The text entry goes in; the batch of tracks after it fails.
      await addFault({
        path: `/api/playlists/${target.id}/tracks/batch`,
        method: 'POST',
        status: 500,
        code: 'INTERNAL_ERROR',
        message: 'Сбой сервера',
        times: 1,
      });
      await button(dialog, 'Добавить (2)').click();
      await waitForStore(page, (s) => s.notice === 'Сбой сервера', 'the failure notice');
      await dialog.getByText('Выбрано: 1').waitFor();
      let full = await api('GET', `/playlists/${target.id}`, undefined, account.token);
      assert.equal(full.txtTracks.length, 1, 'the text entry was added');
      // The retry adds only what is left: the text entry is not added twice.
      await button(dialog, 'Добавить (1)').click();
      await dialog.waitFor({ state: 'detached' });
      full = await api('GET', `/playlists/${target.id}`, undefined, account.token);
      assert.deepEqual([full.txtTracks.length, full.tracks.map((i) => i.track.id)], [1, [liked.id]]);

      // Too many requests while resolving: that is what the listener reads.
      await button(page, 'Добавить треки').click();
      await dialog.getByRole('tab', { name: 'Плейлисты' }).click();
      await dialog.getByRole('button', { name: /Откуда/ }).click();
      await button(dialog, 'Выбрать все').click();
      await addFault({
        path: '/api/tracks/resolve',
        method: 'POST',
        status: 429,
        code: 'RATE_LIMITED',
        message: 'Слишком много запросов',
        times: 1,
      });
      await button(dialog, 'Добавить (1)').click();
      await waitForStore(page, (s) => s.notice === 'Слишком много запросов', `the stop's notice`);
      await dialog.getByText('Выбрано: 1').waitFor();
    } finally {
      await clearFaults();
    }
  });
});
