// The player's dialogs on the stage: adding to a playlist, the playlist editor's
// photo checks and single upload, the equaliser and the sleep timer.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';
import { typeInto } from './helpers.mjs';
import { addFault, api, clearFaults, disposeHttp, requestLog } from './session-helpers.mjs';
import { button, openStage, screenshotPath, stageState } from './player-ui-helpers.mjs';

const LOCAL_TRACK = {
  id: 'local:0c4f7a',
  artist: 'Домашняя запись',
  title: 'Черновик',
  streamUrl: 'zvk-media://audio/0c4f7a',
  localId: '0c4f7a',
  bytes: 1_000_000,
  durationMs: 61_000,
};

// A 1×1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

describe('player dialogs', () => {
  let browser;
  let page;
  let token;
  before(async () => {
    browser = await openStage({ commands: { downloads_list: [LOCAL_TRACK], downloads_jobs: [] } });
    page = browser.page;
    token = (await stageState(page)).session.token;
  });
  afterEach(async () => {
    await clearFaults();
    await page.keyboard.press('Escape');
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  const rowMenu = async (scope, title) => {
    await scope.getByRole('button', { name: `Действия: ${title}`, exact: true }).click();
    return page.getByRole('menu', { name: `Действия: ${title}` });
  };

  it('offers only manual playlists, adds the track, and refuses a local file', async () => {
    const s = await stageState(page);
    const manual = s.playlists.filter((p) => p.sourceProvider === 'manual');
    const imported = s.playlists.filter((p) => p.sourceProvider !== 'manual');
    assert.ok(manual.length >= 2 && imported.length >= 1, 'the demo library has manual and imported playlists');
    const target = manual.find((p) => p.name === 'В дорогу');
    const track = s.liked[0];

    const content = page.locator('.content');
    const menu = await rowMenu(content, track.title);
    await menu.getByRole('menuitem', { name: 'Добавить в плейлист' }).click();
    const dialog = page.getByRole('dialog', { name: 'Добавить в плейлист' });
    await dialog.waitFor();
    const names = await dialog.locator('.playlist-choice').allTextContents();
    assert.deepEqual(names.sort(), manual.map((p) => p.name).sort());
    for (const p of imported) assert.ok(!names.includes(p.name));

    await dialog.getByRole('button', { name: 'В дорогу' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await stageState(page)).notice, 'Трек добавлен в плейлист');
    const saved = await api('GET', `/playlists/${target.id}`, undefined, token);
    assert.ok(
      saved.tracks.some((item) => item.track.title === track.title),
      'the service has the track in the playlist',
    );

    // A local file from the downloads view.
    await page.getByRole('button', { name: 'Скачанное', exact: true }).click();
    const before = (await requestLog('/api/playlists/')).length;
    const local = await rowMenu(content, LOCAL_TRACK.title);
    await local.getByRole('menuitem', { name: 'Добавить в плейлист' }).click();
    await dialog.getByRole('button', { name: 'В дорогу' }).click();
    await page.waitForFunction(
      () => window.__stage.store.appStore.getState().notice === 'Локальные файлы добавляйте в сохранённые очереди.',
    );
    assert.equal(await dialog.isVisible(), true, 'the dialog stays open after a failure');
    assert.equal((await requestLog('/api/playlists/')).length, before, 'nothing was sent');
    await button(dialog, 'Закрыть').click();
    await page.getByRole('button', { name: 'Любимое', exact: true }).click();
  });

  it('refuses an 11 MB photo and a GIF before any request, and uploads a photo once across a repeated submit', async () => {
    await page.getByRole('button', { name: 'Новый плейлист', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Новый плейлист' });
    await dialog.waitFor();
    const input = dialog.locator('input[type=file]');
    const uploadsBefore = (await requestLog('/api/uploads')).length;
    const refused = 'Выберите PNG, JPEG или WebP размером до 10 МБ.';

    await input.setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(11 * 1024 * 1024) });
    assert.equal(await dialog.getByRole('alert').textContent(), refused);
    await typeInto(dialog.getByLabel('Название'), 'x');
    await input.setInputFiles({ name: 'cat.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
    assert.equal(await dialog.getByRole('alert').textContent(), refused);
    assert.equal(await dialog.getByRole('button', { name: 'Загрузить фото' }).count(), 1, 'no photo was taken');
    assert.equal((await requestLog('/api/uploads')).length, uploadsBefore);

    await input.setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG });
    await dialog.getByRole('button', { name: 'Заменить фото' }).waitFor();
    const name = `Фото ${Date.now()}`;
    await typeInto(dialog.getByLabel('Название'), name);
    // The first creation fails after the upload; the second reuses the uploaded address.
    await addFault({
      path: '/api/playlists',
      method: 'POST',
      status: 500,
      code: 'INTERNAL_ERROR',
      message: 'Сбой сервера',
      times: 1,
    });
    await button(dialog, 'Создать плейлист').click();
    await dialog.getByRole('alert').waitFor();
    assert.equal(await dialog.isVisible(), true);
    await button(dialog, 'Создать плейлист').click();
    await dialog.waitFor({ state: 'detached' });
    const uploads = (await requestLog('/api/uploads')).slice(uploadsBefore);
    assert.equal(uploads.length, 1, 'one upload for both submits');
    const lists = await api('GET', '/playlists', undefined, token);
    const created = lists.find((p) => p.name === name);
    assert.ok(created?.artworkUrl, 'the playlist has the uploaded photo');
  });

  it('moving one equaliser band sets "Свой" and turns the equaliser on; a preset and reset follow the rules', async () => {
    await page.evaluate(() => window.__stage.store.setAppState({ modal: 'eq' }));
    const dialog = page.getByRole('dialog', { name: 'Эквалайзер' });
    await dialog.waitFor();
    let s = await stageState(page);
    assert.equal(s.settings.eqEnabled, false);
    assert.equal(
      await dialog.getByRole('switch', { name: 'Включить эквалайзер' }).getAttribute('aria-checked'),
      'false',
    );
    const band = dialog.getByRole('slider', { name: '1000 Гц' });
    await band.focus();
    await page.keyboard.press('ArrowUp');
    s = await stageState(page);
    assert.equal(s.settings.preset, 'Свой');
    assert.equal(s.settings.eqEnabled, true);
    assert.equal(s.settings.bands[5], 1);
    assert.equal(await dialog.locator('.eq-band').nth(5).locator('.eq-gain').textContent(), '+1 dB');
    assert.equal(await dialog.locator('.eq-hz').nth(5).textContent(), '1k');
    assert.equal(
      await dialog.getByRole('switch', { name: 'Включить эквалайзер' }).getAttribute('aria-checked'),
      'true',
    );

    await page.screenshot({ path: screenshotPath('equaliser.png') });
    await dialog.getByRole('button', { name: 'Рок' }).click();
    s = await stageState(page);
    assert.equal(s.settings.preset, 'Рок');
    assert.deepEqual(s.settings.bands, [4, 3, 1, -1, -2, 1, 3, 4, 4, 3]);
    await dialog.getByRole('switch', { name: 'Включить эквалайзер' }).click();
    await button(dialog, 'Сбросить настройки').click();
    s = await stageState(page);
    assert.deepEqual(s.settings.bands, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    assert.equal(s.settings.preamp, -4);
    assert.equal(s.settings.preset, 'Ровный');
    assert.equal(s.settings.eqEnabled, false, 'reset leaves the switch alone');
    await button(dialog, 'Закрыть').click();
    assert.equal((await stageState(page)).modal, null);
  });

  it('the sleep timer refuses 0 and 721 minutes, starts one of 45, and stops after the current track instead', async () => {
    await page.evaluate(() => window.__stage.store.setAppState({ modal: 'sleep' }));
    const dialog = page.getByRole('dialog', { name: 'Таймер сна' });
    await dialog.waitFor();
    const start = button(dialog, 'Запустить таймер');
    const field = dialog.getByLabel('Минуты');
    assert.equal(await field.inputValue(), '30');
    assert.equal(await button(dialog, 'Отменить таймер').count(), 0);
    for (const bad of ['0', '721', '']) {
      await typeInto(field, bad);
      assert.equal(await start.isDisabled(), true, `${bad} minutes`);
    }
    await typeInto(field, '720');
    assert.equal(await start.isDisabled(), false);
    await button(dialog, '45 мин').click();
    assert.equal(await field.inputValue(), '45');
    assert.equal(await dialog.locator('.sleep-dial strong').textContent(), '45');
    const t0 = Date.now();
    await start.click();
    await dialog.waitFor({ state: 'detached' });
    let s = await stageState(page);
    assert.equal(s.notice, 'Музыка остановится через 45 мин');
    assert.ok(s.sleepDeadline >= t0 + 45 * 60_000 && s.sleepDeadline <= Date.now() + 45 * 60_000);

    await page.evaluate(() => window.__stage.store.setAppState({ modal: 'sleep' }));
    await button(dialog, 'После текущего трека').click();
    s = await stageState(page);
    assert.equal(s.sleepDeadline, null, 'the deadline is cancelled');
    assert.equal(s.sleepAtEnd, true);
    assert.equal(s.notice, 'Остановимся после текущего трека');
    await page.evaluate(() => window.__stage.store.setAppState({ modal: 'sleep' }));
    await button(dialog, 'Отменить таймер').click();
    s = await stageState(page);
    assert.equal(s.sleepAtEnd, false);
    assert.equal(s.modal, null);
  });
});
