// A successful answer of the wrong shape: the view shows its error state with a way to ask
// again, never an endless loading line or a blank page.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { ORIGIN, typeInto } from './helpers.mjs';
import { addFault, createAccount, signInThroughFrame, suiteBrowser, waitForStore } from './session-helpers.mjs';

const LONG = '100004';
const UNEXPECTED = 'Сервер вернул неожиданный ответ.';
const button = (scope, name) => scope.getByRole('button', { name, exact: true });

/** The next answer on `path` is a 200 with `body` as JSON. */
const answerOnce = (path, body) =>
  addFault({ path, status: 200, body: JSON.stringify(body), contentType: 'application/json; charset=utf-8', times: 1 });

describe('malformed answers on the public profile (plain browser)', () => {
  const held = suiteBrowser();

  const cases = [
    ['a profile without data', `/api/users/${LONG}`, { ok: true }],
    ['a profile whose name is not text', `/api/users/${LONG}`, { data: { name: { first: 'М' }, libraryPublic: true } }],
    ['a list whose items are not a list', `/api/users/${LONG}/tracks`, { data: { items: { 0: { id: 'a' } } } }],
  ];
  for (const [what, path, body] of cases) {
    it(`${what}: the error with "Повторить", which loads the profile`, async () => {
      await answerOnce(path, body);
      const { page } = held;
      await page.goto(`${ORIGIN}/users/${LONG}`);
      const alert = page.getByRole('alert').filter({ hasText: UNEXPECTED });
      await alert.waitFor();
      assert.equal(await page.getByText('Загружаем профиль…').count(), 0);
      await button(alert, 'Повторить').click();
      await page.getByRole('heading', { name: 'Меломан' }).waitFor();
      await page.locator('.pp-music [role=row]:not(.track-head)').first().waitFor();
      assert.equal(await alert.count(), 0);
    });
  }
});

describe('malformed search answers (signed in)', () => {
  const held = suiteBrowser();
  let page;
  const field = () => page.getByRole('searchbox', { name: 'Поиск музыки' });

  before(async () => {
    page = held.page;
    const account = await createAccount();
    await page.goto(`${ORIGIN}/`);
    await signInThroughFrame(page, account.email, account.password);
    await waitForStore(page, (s) => s.playlistsReady, 'the library');
    await page.keyboard.press('Control+k');
    await field().waitFor();
  });

  it('suggestions that are not a list end in the error; "Повторить поиск" searches', async () => {
    await answerOnce('/api/soundcloud/search/queries', { data: { items: [] } });
    await typeInto(field(), 'night');
    const alert = page.getByRole('alert').filter({ hasText: UNEXPECTED });
    await alert.waitFor();
    assert.equal(await page.locator('.loading-line').count(), 0);
    await button(alert, 'Повторить поиск').click();
    await page.getByRole('region', { name: 'Треки' }).waitFor();
    assert.equal(await alert.count(), 0);
  });

  for (const [what, body] of [
    ['without data', {}],
    ['with tracks that are not a list', { data: { tracks: [] } }],
  ]) {
    it(`a track search answer ${what} ends in the error; "Обновить результаты" works and searches again`, async () => {
      await answerOnce('/api/tracks/search', body);
      await typeInto(field(), 'lumen');
      await field().press('Enter');
      const alert = page.getByRole('alert').filter({ hasText: UNEXPECTED });
      await alert.waitFor();
      assert.equal(await page.locator('.loading-line').count(), 0);
      const refresh = button(page, 'Обновить результаты');
      assert.equal(await refresh.isDisabled(), false);
      await refresh.click();
      await page.getByRole('region', { name: 'Треки' }).waitFor();
      assert.equal(await alert.count(), 0);
    });
  }
});
