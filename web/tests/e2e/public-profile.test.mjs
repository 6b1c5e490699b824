import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { chunkUrl, openBrowser, ORIGIN, recordApiRequests } from './helpers.mjs';
import {
  addFault,
  api,
  clearFaults,
  createAccount,
  disposeHttp,
  keepQueue,
  storeSessionOf,
  storeState,
} from './session-helpers.mjs';

const LONG = '100004';
const CLOSED = '100003';
const BANNER = '/uploads/banners/long-listener-banner.jpg';
const rows = (page) => page.locator('.pp-music [role=table] [role=row]:not(.track-head)');
const tab = (page, title) => page.locator('.pp-tabs button', { hasText: title });
const flat = (text) => text.replace(/\s+/g, ' ').trim();

describe('public profile page against the stand-in (plain browser)', () => {
  let browser;
  let page;

  before(async () => {
    browser = await openBrowser();
    page = browser.page;
  });
  after(async () => {
    await clearFaults().catch(() => undefined);
    await browser?.close();
    await disposeHttp();
  });

  it('opens a public profile with its facts, counts and first page, and "Показать ещё" appends the next', async () => {
    const counts = await api('GET', `/users/${LONG}/counts`);
    await page.goto(`${ORIGIN}/users/${LONG}/`);
    await page.getByRole('heading', { name: 'Меломан' }).waitFor();
    assert.equal(await page.title(), 'Меломан · ZVK');
    assert.match(flat(await page.locator('.pp-facts').innerText()), /#100004.*20 ноября 2023/);
    const tabs = (await page.locator('.pp-tabs button').allInnerTexts()).map(flat);
    assert.deepEqual(tabs, [
      `Все треки ${counts.library.all}`,
      `Понравившиеся ${counts.library.liked}`,
      `TXT ${counts.library.txt}`,
      `Плейлисты ${counts.playlists}`,
    ]);
    await page.waitForFunction(() => document.querySelectorAll('.pp-music [role=row]:not(.track-head)').length === 50);
    await page.getByRole('button', { name: 'Показать ещё' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.pp-music [role=row]:not(.track-head)').length === 100);
    const titles = await rows(page).locator('.track-title').allInnerTexts();
    assert.equal(new Set(titles.map((t, i) => `${i}:${t}`)).size, 100);
    assert.ok(titles.includes('Запись 001'), 'the second page reached the text entries after the liked ones');
  });

  it('a section switch drops the further page that is still loading', async () => {
    await page.goto(`${ORIGIN}/users/${LONG}`);
    await page.waitForFunction(() => document.querySelectorAll('.pp-music [role=row]:not(.track-head)').length === 50);
    await addFault({ path: `/api/users/${LONG}/tracks`, delayMs: 1500, times: 1 });
    const more = page.getByRole('button', { name: 'Показать ещё' });
    await more.click();
    await page.getByRole('button', { name: 'Загрузка…' }).waitFor();
    await tab(page, 'TXT').click();
    await page.waitForFunction(() => document.querySelectorAll('.pp-music [role=row]:not(.track-head)').length === 50);
    // Longer than the held answer: it arrives and must not be appended.
    await page.waitForTimeout(2000);
    assert.equal(await rows(page).count(), 50);
    const titles = await rows(page).locator('.track-title').allInnerTexts();
    assert.ok(
      titles.every((t) => t.startsWith('Запись')),
      'only the text section is listed',
    );
    assert.equal(titles[0], 'Запись 001');
  });

  it('"Повторить" after a failed list loads that list again, in its section, keeping the pages shown', async () => {
    const failed = 'Не удалось выполнить запрос. Попробуйте ещё раз.';
    const count = () => rows(page).count();
    const alert = page.getByRole('alert').filter({ hasText: failed });
    const retry = alert.getByRole('button', { name: 'Повторить' });
    await page.goto(`${ORIGIN}/users/${LONG}`);
    await page.waitForFunction(() => document.querySelectorAll('.pp-music [role=row]:not(.track-head)').length === 50);
    const seen = recordApiRequests(page);

    // The first page of a section fails, then loads on retry without reloading the profile.
    await addFault({ path: `/api/users/${LONG}/tracks`, status: 503, times: 1 });
    await tab(page, 'TXT').click();
    await retry.waitFor();
    await retry.click();
    await page.waitForFunction(() => document.querySelectorAll('.pp-music [role=row]:not(.track-head)').length === 50);
    assert.equal(await tab(page, 'TXT').getAttribute('aria-current'), 'true');
    assert.equal(await rows(page).first().locator('.track-title').innerText(), 'Запись 001');
    assert.deepEqual(
      seen.filter((r) => r.startsWith(`GET /users/${LONG}`)),
      [`GET /users/${LONG}/tracks?section=txt`, `GET /users/${LONG}/tracks?section=txt`],
    );

    // A further page fails, then is appended on retry to the page already shown.
    await addFault({ path: `/api/users/${LONG}/tracks`, status: 503, times: 1 });
    await page.getByRole('button', { name: 'Показать ещё' }).click();
    await retry.waitFor();
    assert.equal(await count(), 50);
    await retry.click();
    await page.waitForFunction(() => document.querySelectorAll('.pp-music [role=row]:not(.track-head)').length === 100);
    assert.equal(await alert.count(), 0);
    assert.equal(await tab(page, 'TXT').getAttribute('aria-current'), 'true');
    const titles = await rows(page).locator('.track-title').allInnerTexts();
    assert.deepEqual(
      titles,
      Array.from({ length: 100 }, (_, i) => `Запись ${String(i + 1).padStart(3, '0')}`),
    );
  });

  it('a signed-out play opens the sign-in dialog and nothing plays', async () => {
    await page.goto(`${ORIGIN}/users/${LONG}`);
    await rows(page).first().waitFor();
    const title = await rows(page).first().locator('.track-title').innerText();
    await page
      .getByRole('button', { name: `Воспроизвести ${title}` })
      .first()
      .click();
    await page.locator('#auth-title').waitFor();
    await page.getByRole('status').filter({ hasText: 'Войдите или создайте аккаунт, чтобы слушать музыку.' }).waitFor({
      state: 'attached',
    });
    const state = await storeState(page);
    assert.equal(state.queue.length, 0);
    assert.equal(state.playing, false);
    await page
      .getByRole('button', { name: 'Слушать' })
      .click({ force: true })
      .catch(() => undefined);
    assert.equal((await storeState(page)).queue.length, 0);
  });

  it('a stored session the service refuses signs out here and empties the queue', async () => {
    const account = await createAccount();
    const stale = await openBrowser();
    try {
      await storeSessionOf(stale.page, account);
      const track = (await api('GET', '/tracks/search?q=Night%20Ferry&limit=1'))[0];
      await keepQueue(stale.page, [track]);
      await api('POST', '/__test/sessions/expire', { email: account.email });
      await stale.page.goto(`${ORIGIN}/users/${LONG}`);
      await stale.page.getByRole('button', { name: 'Войти', exact: true }).waitFor();
      await stale.page.waitForFunction(() => localStorage.getItem('zvk.web.providers.session') === null);
      // The page signs out here once its start has ended, after the stored session is gone.
      await stale.page.waitForFunction(
        async (url) => (await import(url)).appStore.getState().activeKey === null,
        chunkUrl('store'),
      );
      const state = await storeState(stale.page);
      assert.equal(state.session, null);
      assert.deepEqual(state.queue, []);
      assert.equal(state.activeKey, null);
    } finally {
      await stale.close();
    }
  });

  it('a private profile shows its closed state and never asks for its library', async () => {
    const seen = recordApiRequests(page);
    await page.goto(`${ORIGIN}/users/${CLOSED}`);
    await page.getByRole('heading', { name: 'Музыка пока закрыта' }).waitFor();
    await page.getByText('Пользователь не открыл свою библиотеку и плейлисты.').waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.locator('[role=table]').count(), 0);
    assert.equal(await page.locator('.pp-tabs').count(), 0);
    assert.deepEqual(
      seen.filter((r) => /\/tracks|\/playlists/.test(r)),
      [],
    );
  });

  it('a path of an unknown form shows "Профиль не найден" without a request', async () => {
    for (const path of ['/users/0100004', '/users/12345678901234567', '/users/abc', `/users/${LONG}/likes`]) {
      const seen = recordApiRequests(page);
      await page.goto(`${ORIGIN}${path}`);
      await page.getByRole('heading', { name: 'Профиль не найден' }).waitFor();
      await page.getByText('Проверьте адрес страницы.').waitFor();
      assert.deepEqual(
        seen.filter((r) => r.includes('/users/')),
        [],
        path,
      );
    }
  });

  it('a failing banner upload falls back to profile-media once, then offers a retry that starts over', async () => {
    // However the seeded flaky banner stands, the upload fails once here.
    await addFault({ path: BANNER, status: 503, times: 1 });
    // The shell hands the page this run's API address, so the upload is recognised as the service's own.
    const fresh = await openBrowser({ shell: true });
    try {
      await fresh.page.goto(`${ORIGIN}/users/${LONG}`);
      const img = fresh.page.getByRole('img', { name: 'Баннер профиля' });
      await fresh.page.waitForFunction(() => {
        const el = document.querySelector('.profile-banner img');
        return el && el.complete && el.naturalWidth > 0;
      });
      assert.match(await img.getAttribute('src'), /\/profile-media\/long-listener-banner\.jpg$/);
      assert.equal(await img.getAttribute('referrerpolicy'), 'no-referrer');
    } finally {
      await fresh.close();
      await clearFaults();
    }

    await addFault({ path: BANNER, status: 503, times: 1 });
    await addFault({ path: '/profile-media/long-listener-banner.jpg', status: 503, times: 1 });
    const second = await openBrowser({ shell: true });
    try {
      await second.page.goto(`${ORIGIN}/users/${LONG}`);
      const retry = second.page.getByRole('button', { name: 'Не удалось загрузить баннер · Повторить' });
      await retry.waitFor();
      await retry.click();
      await second.page.waitForFunction(() => {
        const el = document.querySelector('.profile-banner img');
        return el && el.complete && el.naturalWidth > 0;
      });
      assert.match(
        await second.page.locator('.profile-banner img').getAttribute('src'),
        /\/uploads\/banners\/long-listener-banner\.jpg$/,
      );
    } finally {
      await second.close();
      await clearFaults();
    }
  });

  it('the sheet’s favourite button follows the library for a track of a carried-over queue', async () => {
    const account = await createAccount();
    const [track] = await api('GET', '/tracks/search?q=Night%20Ferry&limit=1');
    const phone = await openBrowser({ width: 390, height: 844, touch: true });
    try {
      await storeSessionOf(phone.page, account);
      await keepQueue(phone.page, [track]);
      // A closed profile: no membership answers on the page that could stir the player.
      await phone.page.goto(`${ORIGIN}/users/${CLOSED}`);
      await phone.page.getByRole('button', { name: 'Открыть плеер' }).click();
      const info = phone.page.locator('.sheet-info');
      const likedIds = async () => (await storeState(phone.page)).liked.map((t) => t.id);
      const serviceIds = async () => (await api('GET', '/liked-tracks', undefined, account.token)).map((t) => t.id);

      await info.getByRole('button', { name: 'Добавить в любимое' }).click();
      await info.getByRole('button', { name: 'Убрать из любимого' }).waitFor();
      assert.deepEqual(await likedIds(), [track.id]);
      assert.deepEqual(await serviceIds(), [track.id]);

      await info.getByRole('button', { name: 'Убрать из любимого' }).click();
      await info.getByRole('button', { name: 'Добавить в любимое' }).waitFor();
      assert.deepEqual(await likedIds(), []);
      assert.deepEqual(await serviceIds(), []);
    } finally {
      await phone.close();
    }
  });

  it('on one’s own profile an unlike removes the entry from "Понравившиеся" and lowers both counts', async () => {
    const account = await createAccount();
    await api('PATCH', '/auth/me/privacy', { libraryPublic: true, playlistsPublic: false }, account.token);
    const found = await api('GET', '/tracks/search?q=Night%20Ferry&limit=5');
    for (const t of found.slice(0, 2)) await api('PUT', `/liked-tracks/${t.id}`, undefined, account.token);
    const me = await api('GET', '/auth/me', undefined, account.token);
    const number = String(me.user.accountNumber);
    const own = await openBrowser();
    try {
      await storeSessionOf(own.page, account);
      await own.page.goto(`${ORIGIN}/users/${number}`);
      await tab(own.page, 'Понравившиеся').click();
      await own.page.waitForFunction(
        () => document.querySelectorAll('.pp-music [role=row]:not(.track-head)').length === 2,
      );
      assert.deepEqual((await own.page.locator('.pp-tabs button').allInnerTexts()).map(flat).slice(0, 2), [
        'Все треки 2',
        'Понравившиеся 2',
      ]);
      const hearts = own.page.locator('.pp-music').getByRole('button', { name: 'Убрать из любимого' });
      await own.page.waitForFunction(
        () => document.querySelectorAll('.pp-music button[aria-label="Убрать из любимого"]').length === 2,
      );
      await hearts.first().click();
      await own.page.waitForFunction(
        () => document.querySelectorAll('.pp-music [role=row]:not(.track-head)').length === 1,
      );
      await own.page.waitForFunction(() =>
        /Понравившиеся\s*1/.test(document.querySelector('.pp-tabs')?.textContent ?? ''),
      );
      assert.deepEqual((await own.page.locator('.pp-tabs button').allInnerTexts()).map(flat).slice(0, 2), [
        'Все треки 1',
        'Понравившиеся 1',
      ]);
      const liked = await api('GET', '/liked-tracks', undefined, account.token);
      assert.equal(liked.length, 1);
    } finally {
      await own.close();
    }
  });
});
