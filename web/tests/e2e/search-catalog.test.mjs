// Search, the providers' catalog pages and import by link, in a plain browser against
// the stand-in service.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openBrowser, ORIGIN, recordApiRequests, typeInto } from './helpers.mjs';
import {
  addFault,
  api,
  clearFaults,
  createAccount,
  disposeHttp,
  requestLog,
  signInThroughFrame,
  storeState,
  waitForStore,
} from './session-helpers.mjs';

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const BAD_LINK =
  'Укажите публичную ссылку на альбом или плейлист Spotify, Deezer, Яндекс Музыки либо плейлист SoundCloud.';
const ARTIST = 'Harbor Archive';

async function until(check, what, limitMs = 15_000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('search, catalog pages and import by link', () => {
  let browser;
  let page;
  let requests;
  let account;
  const field = () => page.getByRole('searchbox', { name: 'Поиск музыки' });
  const requested = (prefix) => requests.filter((r) => r.startsWith(`GET ${prefix}`));
  const trackTitles = () => page.locator('.content .track-row:not(.track-head) .track-title').allTextContents();

  before(async () => {
    account = await createAccount();
    browser = await openBrowser();
    page = browser.page;
    requests = recordApiRequests(page);
    await page.goto(`${ORIGIN}/`);
    await signInThroughFrame(page, account.email, account.password);
    await waitForStore(page, (s) => s.playlistsReady, 'the library');
  });
  after(async () => {
    await clearFaults().catch(() => undefined);
    await browser?.close();
    await disposeHttp();
  });

  it('Ctrl+K opens search with the music field focused', async () => {
    await page.keyboard.press('Control+k');
    await page.getByRole('heading', { name: 'Поиск', exact: true }).waitFor();
    await until(() => page.evaluate(() => document.activeElement?.id === 'music-search'), 'the field to take focus');
    const tabs = page.getByRole('group', { name: 'Источник поиска' }).getByRole('button');
    assert.deepEqual(await tabs.allTextContents(), ['SoundCloud', 'Spotify', 'Яндекс Музыка', 'Deezer']);
    assert.equal(await button(page, 'SoundCloud').getAttribute('aria-pressed'), 'true');
  });

  it('one character asks for nothing; more ask once, after the typing stops', async () => {
    await typeInto(field(), 'n');
    await page.waitForTimeout(800);
    assert.deepEqual(requested('/soundcloud/search/queries'), []);
    assert.equal(await page.locator('.loading-line').count(), 0, 'no loading for one character');
    await field().pressSequentially('ig', { delay: 60 });
    await page.locator('.search-suggestion').first().waitFor();
    assert.deepEqual(requested('/soundcloud/search/queries'), ['GET /soundcloud/search/queries?q=nig&limit=10']);
    // ArrowDown walks from the field into the suggestions and ArrowUp back.
    await field().press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'search-suggestion');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'music-search');
  });

  it('a submitted query shows full results; submitting it again asks the service again', async () => {
    await typeInto(field(), 'night');
    await button(page, 'Найти').click();
    await page.getByRole('region', { name: 'Треки' }).waitFor();
    assert.equal(requested('/tracks/search').length, 1);
    assert.equal(requested('/soundcloud/search?').length, 1);
    assert.match(page.url(), /\/search\?q=night$/);
    await field().press('Enter');
    await until(() => requested('/tracks/search').length === 2, 'the refresh');
    await page.getByRole('region', { name: 'Треки' }).waitFor();
    assert.equal(requested('/soundcloud/search?').length, 2);
    const state = await storeState(page);
    assert.equal(state.searchSubmittedQuery, 'night');
    // The history keeps the query for this listener.
    const stored = await page.evaluate(
      (id) => localStorage.getItem(`zvk.web.providers.search-history.${id}`),
      account.userId,
    );
    assert.deepEqual(JSON.parse(stored), ['night']);
  });

  it('a provider switch runs the query again against that provider and is remembered', async () => {
    await button(page, 'Spotify').click();
    await until(() => requested('/spotify/search?q=night').length === 1, 'the Spotify search');
    // The Spotify fixtures hold nothing of the night.
    await page.getByRole('heading', { name: 'Ничего не нашлось' }).waitFor();
    assert.equal(await page.getByRole('region', { name: 'Треки' }).count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('zvk.web.providers.search-provider')), '"spotify"');
  });

  it('a failed SoundCloud collection search keeps the tracks and says so', async () => {
    await button(page, 'SoundCloud').click();
    await addFault({ path: '/api/soundcloud/search', status: 503, times: 1 });
    await typeInto(field(), 'lumen');
    await field().press('Enter');
    const hint = page.getByText('Не удалось загрузить подборки. Треки доступны; попробуйте обновить поиск.');
    await hint.waitFor();
    assert.ok((await trackTitles()).includes('Harbor Lights'));
    // A refresh asks again (a partial answer was never kept) and the hint goes.
    await button(page, 'Обновить результаты').click();
    await until(() => requested('/soundcloud/search?q=lumen').length === 2, 'the refresh');
    await page.getByRole('region', { name: 'Альбомы' }).waitFor();
    assert.equal(await hint.count(), 0);
    assert.ok((await trackTitles()).includes('Harbor Lights'));
  });

  it('an artist with nine releases shows eight and folds the rest; a quick sort switch ends on the last sort', async () => {
    await page.keyboard.press('Control+k');
    await button(page, 'Spotify').click();
    await typeInto(field(), ARTIST);
    await field().press('Enter');
    const artists = page.getByRole('region', { name: 'Исполнители' });
    await artists.getByRole('link', { name: new RegExp(ARTIST) }).click();
    await page.getByRole('heading', { name: ARTIST, level: 1 }).waitFor();
    const releases = page.getByRole('region', { name: 'Релизы' });
    assert.equal(await releases.locator('.catalog-release').count(), 8);
    await button(releases, 'Показать все (9)').click();
    assert.equal(await releases.locator('.catalog-release').count(), 9);
    await button(releases, 'Свернуть').click();
    assert.equal(await releases.locator('.catalog-release').count(), 8);

    const route = (await storeState(page)).routeCollection;
    assert.equal(route.provider, 'spotify');
    const path = `/api/spotify/artist/${route.id}`;
    const since = Math.max(0, ...(await requestLog(path)).map((r) => r.seq));
    const logged = async () => (await requestLog(path)).filter((r) => r.path === path && r.seq > since);
    // The newest sort answers late; the listener has meanwhile chosen the oldest first.
    await addFault({ path, delayMs: 1500, times: 1 });
    const sort = page.getByRole('combobox', { name: 'Сортировка треков исполнителя' });
    await sort.selectOption('newest');
    await sort.selectOption('oldest');
    await until(async () => (await trackTitles())[0] === 'Archive Tape 1', 'the oldest sort');
    await until(async () => (await logged()).filter((r) => r.status === 200).length === 2, 'both sorts to answer');
    assert.deepEqual(
      (await logged()).map((r) => r.query.match(/trackSort=(\w+)/)[1]),
      ['newest', 'oldest'],
    );
    const titles = await trackTitles();
    assert.deepEqual(titles.slice(0, 3), ['Archive Tape 1', 'Archive Tape 2', 'Archive Tape 3']);
    assert.equal(await sort.inputValue(), 'oldest');
    await clearFaults();
  });

  it('import by link: bad links are refused without a request, a new album is added and opened, a known one opened', async () => {
    const albums = (await api('GET', `/spotify/search?q=${encodeURIComponent(ARTIST)}&limit=50`)).albums.items;
    const album = albums.find((a) => a.title === 'Archive Volume 1');
    await page.getByRole('navigation', { name: 'Навигация' }).getByRole('button', { name: 'Создать плейлист' }).click();
    await button(page, 'Добавить существующий Импортировать по ссылке').click();
    const dialog = page.getByRole('dialog', { name: 'Добавить по ссылке' });
    const link = dialog.getByRole('textbox', { name: 'Ссылка на плейлист или альбом' });
    await link.waitFor();
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
      'Ссылка на плейлист или альбом',
      'the link field has the focus on opening',
    );
    const sent = requests.length;
    for (const bad of [
      `http://open.spotify.com/album/${album.id}`,
      'https://example.com/album/1',
      `https://open.spotify.com/album/${album.id.slice(1)}`,
    ]) {
      await typeInto(link, bad);
      await button(dialog, 'Предпросмотр').click();
      await dialog.getByText(BAD_LINK).waitFor();
    }
    // Sent with Enter, as a person would: no address check of the engine stands in the way.
    for (const bad of ['hello', 'music.yandex.ru/album/1']) {
      await typeInto(link, bad);
      await link.press('Enter');
      await dialog.getByText(BAD_LINK).waitFor();
    }
    assert.equal(requests.length, sent, 'refused links send nothing');

    await typeInto(link, `https://open.spotify.com/intl-de/album/${album.id}?si=1`);
    await button(dialog, 'Предпросмотр').click();
    const preview = dialog.getByRole('group', { name: 'Предпросмотр коллекции' });
    await preview.getByText('Archive Volume 1').waitFor();
    assert.match(await preview.textContent(), /Альбом · 1 треков/);
    await button(dialog, 'Добавить').click();
    // The new playlist opens, its description shown as text.
    await page.getByRole('heading', { name: 'Archive Volume 1', level: 1 }).waitFor();
    const description = page.locator('.playlist-view .collapsible-text p');
    assert.equal(await description.textContent(), 'First tape <i>restored</i> <script>alert(1)</script>');
    assert.equal(await description.locator('i, script').count(), 0);
    const state = await waitForStore(
      page,
      (s) => s.playlists.some((p) => p.sourceCollectionId === album.id),
      'the library',
    );
    const created = state.playlists.find((p) => p.sourceCollectionId === album.id);
    assert.equal(state.routePlaylistId, created.id);

    // The same album again: the dialog offers to open it.
    await page.getByRole('navigation', { name: 'Навигация' }).getByRole('button', { name: 'Создать плейлист' }).click();
    await button(page, 'Добавить существующий Импортировать по ссылке').click();
    await typeInto(link, `https://open.spotify.com/album/${album.id}`);
    await link.press('Enter');
    await dialog.getByText('Эта коллекция уже добавлена в вашу библиотеку.').waitFor();
    await button(dialog, 'Открыть').click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await storeState(page)).routePlaylistId, created.id);
    const imports = requests.filter((r) => r.startsWith('POST /playlists/import-'));
    assert.deepEqual(imports, ['POST /playlists/import-spotify'], 'opening a known one imports nothing');
  });

  it('the history lists past queries, filters them while typing, searches and forgets them', async () => {
    await page.keyboard.press('Control+k');
    const history = page.getByRole('region', { name: 'История поиска' });
    const entries = () => history.locator('.search-history-entry').allTextContents();
    // The field holds the submitted query: no history until it is cleared.
    assert.equal(await history.count(), 0);
    await button(page, 'Очистить поиск').click();
    assert.deepEqual(await entries(), [ARTIST, 'lumen', 'night']);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'music-search');
    await typeInto(field(), 'ni');
    assert.deepEqual(await entries(), ['night']);
    await button(history, 'Удалить запрос night').click();
    assert.equal(await history.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'music-search');
    const stored = await page.evaluate(
      (id) => localStorage.getItem(`zvk.web.providers.search-history.${id}`),
      account.userId,
    );
    assert.deepEqual(JSON.parse(stored), [ARTIST, 'lumen']);
    await typeInto(field(), '');
    await button(history, 'lumen').click();
    await until(async () => (await storeState(page)).searchSubmittedQuery === 'lumen', 'the history search');
  });

  it('a catalog album in the results goes into the library and out again', async () => {
    await page.keyboard.press('Control+k');
    await button(page, 'Spotify').click();
    await typeInto(field(), 'Polar Days');
    await field().press('Enter');
    const albums = page.getByRole('region', { name: 'Альбомы' });
    await button(albums, 'Добавить Polar Days в библиотеку').click();
    await button(albums, 'Удалить Polar Days из библиотеки').waitFor();
    const added = await waitForStore(page, (s) => s.playlists.some((p) => p.name === 'Polar Days'), 'the new playlist');
    const playlist = added.playlists.find((p) => p.name === 'Polar Days');
    assert.equal(playlist.sourceProvider, 'spotify');
    await button(albums, 'Удалить Polar Days из библиотеки').click();
    await button(albums, 'Добавить Polar Days в библиотеку').waitFor();
    await waitForStore(page, (s) => !s.playlists.some((p) => p.id === playlist.id), 'the playlist to go');
  });

  it('a SoundCloud set link is previewed and imported by its address', async () => {
    await page.getByRole('navigation', { name: 'Навигация' }).getByRole('button', { name: 'Создать плейлист' }).click();
    await button(page, 'Добавить существующий Импортировать по ссылке').click();
    const dialog = page.getByRole('dialog', { name: 'Добавить по ссылке' });
    await typeInto(
      dialog.getByRole('textbox', { name: 'Ссылка на плейлист или альбом' }),
      'https://m.soundcloud.com/night-ferry/sets/night-drives',
    );
    await button(dialog, 'Предпросмотр').click();
    await dialog.getByRole('group', { name: 'Предпросмотр коллекции' }).getByText('Night Drives').waitFor();
    // The library cannot be read again just then: the playlist is still added and opened.
    await addFault({ path: '/api/playlists', method: 'GET', status: 503, times: 1 });
    await button(dialog, 'Добавить').click();
    await page.getByRole('heading', { name: 'Night Drives', level: 1 }).waitFor();
    await page.getByText('Плейлист добавлен. Библиотека обновится при восстановлении соединения.').waitFor();
    const state = await storeState(page);
    const created = state.playlists.find((p) => p.id === state.routePlaylistId);
    assert.equal(created.sourceProvider, 'soundcloud');
    assert.ok(requests.includes('POST /playlists/import-soundcloud'));
  });

  it('a failed Spotify search ends with its error; "Повторить поиск" runs it again', async () => {
    await page.keyboard.press('Control+k');
    await button(page, 'Spotify').click();
    await addFault({ path: '/api/spotify/search', status: 503, times: 1 });
    await typeInto(field(), 'Borealis');
    await field().press('Enter');
    const alert = page.getByRole('alert');
    await button(alert, 'Повторить поиск').waitFor();
    assert.equal(await page.getByRole('region', { name: 'Треки' }).count(), 0);
    assert.equal(await page.getByText('Ничего не нашлось').count(), 0);
    await button(alert, 'Повторить поиск').click();
    await page.getByRole('region', { name: 'Треки' }).waitFor();
    assert.ok((await trackTitles()).includes('Borealis'));
    assert.equal(await alert.count(), 0);
    assert.equal(requested('/spotify/search?q=Borealis').length, 2);
  });

  it('a Yandex Music user playlist link on another country domain is previewed and imported', async () => {
    const found = await api('GET', `/yandex/search?q=${encodeURIComponent('Питер ночью')}&limit=50`);
    const fixture = found.playlists.items[0];
    await page.getByRole('navigation', { name: 'Навигация' }).getByRole('button', { name: 'Создать плейлист' }).click();
    await button(page, 'Добавить существующий Импортировать по ссылке').click();
    const dialog = page.getByRole('dialog', { name: 'Добавить по ссылке' });
    await typeInto(
      dialog.getByRole('textbox', { name: 'Ссылка на плейлист или альбом' }),
      `https://music.yandex.kz/users/yamusic-user/playlists/${fixture.id}`,
    );
    await button(dialog, 'Предпросмотр').click();
    const preview = dialog.getByRole('group', { name: 'Предпросмотр коллекции' });
    await preview.getByText('Питер ночью').waitFor();
    assert.match(await preview.textContent(), /Плейлист · 6 треков/);
    await button(dialog, 'Добавить').click();
    await page.getByRole('heading', { name: 'Питер ночью', level: 1 }).waitFor();
    // The service is asked for the playlist by its owner and number.
    assert.ok(requests.some((r) => r.startsWith(`GET /yandex/playlist/yamusic-user%3A${fixture.id}`)));
  });
});

describe('result links in the desktop shell', () => {
  let browser;
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  it('a modified or middle click on a result link opens the page in this window', async () => {
    const account = await createAccount();
    browser = await openBrowser({ shell: true, commands: { downloads_list: [], downloads_jobs: [] } });
    const { page, context } = browser;
    await page.goto(`${ORIGIN}/`);
    await signInThroughFrame(page, account.email, account.password);
    const search = async () => {
      await page.keyboard.press('Control+k');
      await button(page, 'Spotify').click();
      await typeInto(page.getByRole('searchbox', { name: 'Поиск музыки' }), ARTIST);
      await page.getByRole('searchbox', { name: 'Поиск музыки' }).press('Enter');
      return page.getByRole('region', { name: 'Исполнители' }).getByRole('link', { name: new RegExp(ARTIST) });
    };
    for (const click of [{ modifiers: ['Control'] }, { modifiers: ['Shift'] }, { button: 'middle' }]) {
      const link = await search();
      await link.click(click);
      await page.getByRole('heading', { name: ARTIST, level: 1 }).waitFor();
      assert.equal(context.pages().length, 1, JSON.stringify(click));
      assert.equal((await storeState(page)).view, 'collection');
    }
  });
});
