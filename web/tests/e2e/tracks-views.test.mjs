// Track tables, row menus, the home view and the downloads view on the stage, with
// the fake desktop shell answering the downloads commands.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEMO_LOGIN, DEMO_PASSWORD } from './helpers.mjs';
import { api, disposeHttp } from './session-helpers.mjs';
import { button, openStage, screenshotPath, stageState } from './player-ui-helpers.mjs';

const MIB = 1024 * 1024;

describe('track lists, home and downloads views', () => {
  let browser;
  let page;
  let liked;
  let stored;
  before(async () => {
    const session = await api('POST', '/auth/login', { login: DEMO_LOGIN, password: DEMO_PASSWORD });
    liked = await api('GET', '/liked-tracks', undefined, session.token);
    // The first liked track is on this computer; the others are in the downloads queue.
    stored = {
      ...liked[0],
      localId: 'job-saved',
      file: 'job-saved.audio',
      mime: 'audio/mpeg',
      bytes: 3 * MIB,
      downloadedAt: '2026-12-01T10:00:00Z',
      streamUrl: 'zvk-media://audio/job-saved',
    };
    const local = {
      id: 'local:abc',
      artist: 'Дом',
      title: 'Запись',
      streamUrl: 'zvk-media://audio/abc',
      localId: 'abc',
      bytes: MIB / 2,
    };
    const jobs = [
      { id: 'job-failed', track: liked[1], status: 'failed', progress: 12, bytes: 0, error: 'Сервер не отдал файл' },
      { id: 'job-saved', track: liked[0], status: 'saved', progress: 100, bytes: 3 * MIB, error: null },
      { id: 'job-running', track: liked[2], status: 'downloading', progress: 42.4, bytes: 3 * MIB, error: null },
      { id: 'job-waiting', track: liked[3], status: 'queued', progress: 0, bytes: 0, error: null },
      { id: 'job-cancelled', track: liked[4], status: 'cancelled', progress: 3, bytes: 0, error: null },
    ];
    browser = await openStage({
      height: 760,
      commands: {
        downloads_list: [stored, local],
        downloads_jobs: jobs,
        downloads_add: null,
        downloads_cancel: null,
        downloads_remove: null,
        downloads_open_folder: null,
        import_audio: [{ id: 'local:1' }, { id: 'local:2' }],
      },
    });
    page = browser.page;
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  const calls = (cmd) => page.evaluate((cmd) => window.__zvkCalls.filter((c) => c.cmd === cmd).map((c) => c.args), cmd);
  const row = (title) =>
    page.locator('.content .track-row', { has: page.locator('.track-title', { hasText: title }) }).first();

  it('lists failed, running and waiting jobs with their actions, and the stored tracks without hearts', async () => {
    await page.getByRole('button', { name: 'Скачанное', exact: true }).click();
    const view = page.locator('.downloads-view');
    assert.equal(await view.locator('h1').textContent(), 'Скачанное');
    assert.equal(await view.locator('.page-heading-description').textContent(), '2 треков / 3.5 МБ');
    const jobs = view.locator('.download-job');
    assert.equal(await jobs.count(), 3, 'finished and cancelled jobs are not listed');
    const failed = jobs.filter({ hasText: liked[1].title });
    assert.equal(await failed.locator('.download-job-status').textContent(), 'Сервер не отдал файл');
    assert.equal(
      await jobs.filter({ hasText: liked[2].title }).locator('.download-job-status').textContent(),
      '42% / 3.0 МБ',
    );
    assert.equal(
      await jobs.filter({ hasText: liked[3].title }).locator('.download-job-status').textContent(),
      'Ожидает загрузки',
    );
    assert.equal(
      await jobs.filter({ hasText: liked[2].title }).getByRole('button', { name: 'Повторить скачивание' }).count(),
      0,
    );

    await page.screenshot({ path: screenshotPath('downloads-view.png') });
    await button(failed, 'Повторить скачивание').click();
    await button(failed, 'Удалить').click();
    await button(jobs.filter({ hasText: liked[2].title }), 'Отменить скачивание').click();
    await page.waitForFunction(() => window.__zvkCalls.filter((c) => c.cmd === 'downloads_cancel').length === 2);
    assert.deepEqual(
      (await calls('downloads_add')).map((a) => a.track.id),
      [liked[1].id],
    );
    assert.deepEqual(await calls('downloads_cancel'), [{ id: 'job-failed' }, { id: 'job-running' }]);

    // The stored track: no heart in this view; removing it asks the shell by its local id.
    const storedRow = row(stored.title);
    assert.equal(await storedRow.locator('.track-like button').count(), 0);
    await storedRow.getByRole('button', { name: `Действия: ${stored.title}` }).click();
    const menu = page.getByRole('menu', { name: `Действия: ${stored.title}` });
    const items = await menu.getByRole('menuitem').allTextContents();
    assert.deepEqual(items, [
      'Поделиться',
      'Играть следующим',
      'Добавить в очередь',
      'Добавить в плейлист',
      'Удалить из списка',
    ]);
    await menu.getByRole('menuitem', { name: 'Удалить из списка' }).click();
    await page.waitForFunction(() => window.__zvkCalls.some((c) => c.cmd === 'downloads_remove'));
    assert.deepEqual(await calls('downloads_remove'), [{ id: 'job-saved' }]);

    // A finished job leaves the list when the shell reports it.
    await page.evaluate(({ stored, jobs }) => window.__zvkEmit('zvk:downloads', { tracks: [stored], jobs }), {
      stored,
      jobs: [{ id: 'job-failed', track: liked[1], status: 'saved', progress: 100, bytes: MIB }],
    });
    await page.waitForFunction(() => document.querySelectorAll('.download-job').length === 0);
    assert.equal(await view.locator('.page-heading-description').textContent(), '1 треков / 3.0 МБ');
  });

  it('plays the stored tracks from the downloads source, opens the music folder and imports files through the shell', async () => {
    await button(page.locator('.downloads-view .toolbar'), 'Папка с музыкой').click();
    await button(page.locator('.downloads-view'), 'Добавить файлы').click();
    await page.waitForFunction(() => window.__stage.store.appStore.getState().notice === 'Добавлено файлов: 2');
    assert.equal((await calls('downloads_open_folder')).length, 1);
    assert.equal((await calls('import_audio')).length, 1);
    await button(page.locator('.downloads-view .toolbar'), 'Слушать').click();
    const s = await stageState(page);
    assert.deepEqual(
      s.queue.map((e) => [e.track.id, e.source, e.track.likeBlocked]),
      [[stored.id, 'downloads', true]],
    );
    await page.evaluate(() => window.__stage.player.clearQueue());
  });

  it('marks a downloaded track in other lists and offers no download for it', async () => {
    await page.getByRole('button', { name: 'Любимое', exact: true }).click();
    const mine = row(liked[0].title);
    assert.equal(await mine.getByRole('img', { name: 'Скачано' }).count(), 1);
    assert.equal(await mine.locator('.track-like button').getAttribute('aria-label'), 'Убрать из любимого');
    await mine.getByRole('button', { name: `Действия: ${liked[0].title}` }).click();
    let items = await page.getByRole('menu').getByRole('menuitem').allTextContents();
    assert.ok(!items.includes('Скачать трек'));
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('menu').count(), 0);
    const other = liked.find((t, i) => i > 0 && t.sourceProvider !== 'spotify');
    await row(other.title)
      .getByRole('button', { name: `Действия: ${other.title}` })
      .click();
    items = await page.getByRole('menu').getByRole('menuitem').allTextContents();
    assert.ok(items.includes('Скачать трек'));
    assert.equal(await row(other.title).getByRole('img', { name: 'Скачано' }).count(), 0);
    await page.keyboard.press('Escape');
  });

  it('a row menu near the bottom opens upwards, follows a small scroll and closes once its button scrolls away', async () => {
    await page.evaluate((list) => window.__stage.store.setAppState({ liked: [...list, ...list, ...list] }), liked);
    const content = page.locator('.content');
    const rows = page.locator('.content .track-row:not(.track-head)');
    // The last row fully in view near the bottom of the window.
    const index = await rows.evaluateAll((list) => {
      const limit = window.innerHeight - 98;
      let last = 0;
      list.forEach((r, i) => {
        if (r.getBoundingClientRect().bottom <= limit) last = i;
      });
      return last;
    });
    const menuButton = rows.nth(index).locator('.track-actions button');
    await menuButton.click();
    const menu = page.getByRole('menu');
    await menu.waitFor();
    let b = await menuButton.boundingBox();
    let m = await menu.boundingBox();
    assert.ok(m.y + m.height <= b.y, `opened upwards: menu ${m.y}+${m.height}, button ${b.y}`);
    assert.ok(m.x + m.width <= 1440 - 8);
    assert.equal(
      await page.evaluate(() => document.activeElement.textContent),
      'Поделиться',
      'the first item has the focus',
    );
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Скачать трек');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Играть следующим');

    // A small scroll keeps the menu beside its button.
    await content.evaluate((el) => {
      el.style.scrollBehavior = 'auto';
      el.scrollTop += 40;
    });
    await page.waitForFunction((y) => document.querySelector('.action-menu')?.getBoundingClientRect().y !== y, m.y);
    b = await menuButton.boundingBox();
    m = await menu.boundingBox();
    assert.ok(
      Math.abs(m.y + m.height + 6 - b.y) < 1.5 || Math.abs(m.y - (b.y + b.height + 6)) < 1.5,
      'still beside the button',
    );
    // Scrolling the button out of the content area closes it.
    await content.evaluate((el) => {
      el.scrollTop += 2000;
    });
    await menu.waitFor({ state: 'detached' });
    await page.evaluate((list) => window.__stage.store.setAppState({ liked: list }), liked);
  });

  it('the home view shows recent tracks or its hint, and plays them all', async () => {
    await page.evaluate(() => window.__stage.store.setAppState({ recent: [] }));
    await page.getByRole('button', { name: 'Главная', exact: true }).click();
    assert.equal(await page.locator('.home-view h1').textContent(), 'Что послушаем?');
    assert.equal(await page.locator('.home-empty').textContent(), 'Здесь появятся недавно прослушанные треки.');
    await page.evaluate((list) => window.__stage.store.setAppState({ recent: [...list, ...list].slice(0, 10) }), liked);
    await page.getByRole('heading', { name: 'Недавно слушали' }).waitFor();
    assert.equal(await page.locator('.home-view .track-row:not(.track-head)').count(), 8);
    await button(page.locator('.home-view'), 'Слушать всё').click();
    assert.equal((await stageState(page)).queue.length, 10);
    await page.evaluate(() => window.__stage.player.clearQueue());
    await button(page.locator('.home-view'), 'Найти музыку').click();
    assert.equal((await stageState(page)).view, 'search');
  });
});
