import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { openBrowser, ORIGIN, recordApiRequests, typeInto } from './helpers.mjs';
import { addFault, api, createAccount, disposeHttp, storeState, totp, waitForStore } from './session-helpers.mjs';

const field = (scope, label) => scope.getByLabel(label, { exact: true });
const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const dialog = (page) => page.locator('dialog.settings-dialog');

/** Signs in at /login from a cleared storage; `secret` answers the two-factor step with a code. */
async function signIn(page, email, password, secret = null) {
  await page.goto(`${ORIGIN}/`);
  await page.evaluate(() => localStorage.clear());
  await page.goto(`${ORIGIN}/login`);
  await typeInto(field(page, 'Почта'), email);
  await typeInto(field(page, 'Пароль'), password);
  await button(page, 'Войти').click();
  if (secret) {
    await page.getByRole('heading', { name: 'Подтвердите вход' }).waitFor();
    await typeInto(field(page, 'Код подтверждения'), totp(secret));
    await button(page, 'Войти').click();
  }
  await waitForStore(page, (s) => s.ready && s.session?.user?.email === email, `sign-in of ${email}`);
}

describe('settings and profile page (plain browser)', () => {
  let browser;
  let page;

  before(async () => {
    browser = await openBrowser();
    page = browser.page;
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  async function openProfile(account) {
    await signIn(page, account.email, account.password);
    await page.getByRole('button', { name: 'Профиль' }).first().click();
    await page.getByRole('heading', { name: 'Профиль', level: 1 }).waitFor();
  }

  async function openSection(title) {
    await page.locator('.settings-page button.settings-row', { hasText: title }).first().click();
    await dialog(page).getByRole('heading', { name: title }).waitFor();
    return dialog(page);
  }

  const alertText = (d) => d.getByRole('alert').textContent();

  it('volume range: "0,05" and "2" refused, "0,5" applied and the dialog closes', async () => {
    await openProfile(await createAccount());
    const d = await openSection('Диапазон громкости');
    for (const bad of ['0,05', '2']) {
      await typeInto(field(d, 'Своё значение от 0,1 до 1'), bad);
      await button(d, 'Применить').click();
      assert.equal(await alertText(d), 'Введите число от 0,1 до 1');
    }
    assert.equal((await storeState(page)).settings.volumeGain, 1);
    await typeInto(field(d, 'Своё значение от 0,1 до 1'), '0,5');
    await button(d, 'Применить').click();
    await d.waitFor({ state: 'detached' });
    assert.equal((await storeState(page)).settings.volumeGain, 0.5);
    await page.getByText('50% исходной громкости').waitFor();
  });

  it('password change: a wrong current password gets the service text; then sign-in with the new one', async () => {
    const account = await createAccount();
    await openProfile(account);
    let d = await openSection('Безопасность');
    await typeInto(field(d, 'Текущий пароль'), 'wrong-pass1');
    await typeInto(field(d, 'Новый пароль'), 'fresh12345');
    await typeInto(field(d, 'Повторите новый пароль'), 'fresh12345');
    await button(d, 'Сменить пароль').click();
    assert.ok((await alertText(d)).length > 0);
    await typeInto(field(d, 'Текущий пароль'), account.password);
    await button(d, 'Сменить пароль').click();
    await page.getByText('Пароль изменён').waitFor();
    await page.keyboard.press('Escape');

    // Sign-out returns to the sign-in frame and removes the stored token.
    d = await openSection('Выйти из аккаунта');
    await button(d, 'Выйти из аккаунта').click();
    await button(page, 'Войти').first().waitFor();
    assert.equal((await storeState(page)).session, null);
    const stored = await page.evaluate(() =>
      Object.keys(localStorage).filter((k) => /session/i.test(k) && localStorage.getItem(k) !== 'null'),
    );
    assert.deepEqual(stored, []);

    await signIn(page, account.email, 'fresh12345');
  });

  it('two-factor set-up with a real code, codes that block closing, sign-in with a code, disabling', async () => {
    const account = await createAccount();
    await openProfile(account);
    let d = await openSection('Безопасность');
    await d.getByRole('tab', { name: 'Двухфакторная защита' }).click();
    await typeInto(field(d, 'Текущий пароль'), account.password);
    await button(d, 'Настроить 2FA').click();
    await d.getByRole('img', { name: 'QR-код настройки двухфакторной защиты' }).waitFor();
    assert.equal(await d.getByRole('tab', { name: 'Сменить пароль' }).isDisabled(), true);
    const secret = (await d.locator('[data-manual-key]').textContent()).replace(/\s/g, '');
    await typeInto(field(d, 'Код из приложения (6 цифр)'), totp(secret, Date.now() - 120_000));
    await button(d, 'Подтвердить и включить').click();
    assert.ok((await alertText(d)).length > 0, 'a wrong code is refused with the service text');
    await typeInto(field(d, 'Код из приложения (6 цифр)'), totp(secret));
    await button(d, 'Подтвердить и включить').click();
    await d.getByRole('heading', { name: 'Сохраните резервные коды' }).waitFor();
    const codes = await d.locator('.recovery-codes code').allTextContents();
    assert.ok(codes.length > 0);
    await page.keyboard.press('Escape');
    assert.equal(await d.isVisible(), true, 'the codes cannot be closed away');
    assert.equal(await button(d, 'Готово').isDisabled(), true);
    await field(d, 'Я сохранил резервные коды').check();
    await button(d, 'Готово').click();
    await d.waitFor({ state: 'detached' });
    await page.getByText('Двухфакторная защита включена').waitFor();

    // Sign-in now asks for a code.
    await signIn(page, account.email, account.password, secret);
    assert.equal((await storeState(page)).session.user.twoFactorEnabled, true);

    await page.getByRole('button', { name: 'Профиль' }).first().click();
    d = await openSection('Безопасность');
    await d.getByRole('tab', { name: 'Двухфакторная защита' }).click();
    await typeInto(field(d, 'Текущий пароль'), account.password);
    await field(d, 'Способ подтверждения').selectOption('recovery');
    await typeInto(field(d, 'Резервный код'), codes[0]);
    await button(d, 'Отключить 2FA').click();
    await page.getByText('Двухфакторная защита отключена').waitFor();
    assert.equal((await storeState(page)).session.user.twoFactorEnabled, false);
    const me = await api('GET', '/auth/me', undefined, (await storeState(page)).session.token);
    assert.equal(me.user.twoFactorEnabled, false);
  });

  it("bad values typed into the forms show the page's own line and send nothing", async () => {
    const account = await createAccount({ twoFactor: true });
    await signIn(page, account.email, account.password, account.secret);
    await page.getByRole('button', { name: 'Профиль' }).first().click();
    const sent = recordApiRequests(page);

    let d = await openSection('Безопасность');
    await typeInto(field(d, 'Текущий пароль'), account.password);
    for (const [next, repeated, text] of [
      ['abc1', 'abc1', 'Пароль: минимум 8 символов, буквы и цифры, без пробелов'],
      ['abcd1234', 'abcd1235', 'Пароли не совпадают'],
    ]) {
      await typeInto(field(d, 'Новый пароль'), next);
      await typeInto(field(d, 'Повторите новый пароль'), repeated);
      await button(d, 'Сменить пароль').click();
      assert.equal(await alertText(d), text);
    }
    await d.getByRole('tab', { name: 'Двухфакторная защита' }).click();
    await typeInto(field(d, 'Текущий пароль'), account.password);
    await typeInto(field(d, 'Код из приложения (6 цифр)'), '12345');
    await button(d, 'Отключить 2FA').click();
    assert.equal(await alertText(d), 'Введите 6 цифр кода');
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });

    d = await openSection('Личные данные');
    await typeInto(field(d, 'Отображаемое имя'), '');
    await button(d, 'Сохранить изменения').click();
    assert.equal(await alertText(d), 'Введите имя');
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });

    d = await openSection('Удалить аккаунт');
    await typeInto(field(d, 'Текущий пароль'), account.password);
    await typeInto(field(d, 'Код из приложения (6 цифр)'), '12a');
    await field(d, 'Я понимаю последствия и подтверждаю удаление аккаунта').check();
    await button(d, 'Удалить аккаунт навсегда').click();
    assert.equal(await alertText(d), 'Введите 6 цифр кода');
    assert.deepEqual(
      sent.filter((r) => !r.startsWith('GET')),
      [],
    );
  });

  it('while an action runs, every control of the section is disabled', async () => {
    const account = await createAccount();
    // The controls a listener could still press, by name.
    const live = (d) =>
      d
        .locator('button, input, select, textarea')
        .evaluateAll((all) =>
          all.filter((c) => !c.matches(':disabled')).map((c) => c.getAttribute('aria-label') || c.textContent.trim()),
        );

    // An avatar upload that never answers.
    await openProfile(account);
    let d = await openSection('Внешний вид');
    await addFault({ path: '/api/auth/me/avatar', method: 'POST', hang: true, times: 1 });
    const chooser = page.waitForEvent('filechooser');
    await button(d, 'Загрузить аватар').click();
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    await (await chooser).setFiles({ name: 'a.png', mimeType: 'image/png', buffer: png });
    await d.getByText('Сохранение…').waitFor();
    assert.deepEqual(await live(d), []);

    // A two-factor confirmation that never answers, with the set-up shown.
    await openProfile(account);
    d = await openSection('Безопасность');
    await d.getByRole('tab', { name: 'Двухфакторная защита' }).click();
    await typeInto(field(d, 'Текущий пароль'), account.password);
    await button(d, 'Настроить 2FA').click();
    await button(d, 'Копировать ключ').waitFor();
    await addFault({ path: '/api/auth/2fa/confirm', method: 'POST', hang: true, times: 1 });
    await typeInto(field(d, 'Код из приложения (6 цифр)'), '123456');
    await button(d, 'Подтвердить и включить').click();
    await d.getByText('Сохранение…').waitFor();
    assert.deepEqual(await live(d), []);
  });

  it('a 12 MB banner is refused before any request', async () => {
    await openProfile(await createAccount());
    const d = await openSection('Внешний вид');
    const sent = recordApiRequests(page);
    const chooser = page.waitForEvent('filechooser');
    await button(d, 'Загрузить баннер').click();
    const big = Buffer.alloc(12 * 1024 * 1024);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(big);
    await (await chooser).setFiles({ name: 'banner.png', mimeType: 'image/png', buffer: big });
    assert.equal(await alertText(d), 'Изображение должно быть меньше 10 МБ.');
    const chooser2 = page.waitForEvent('filechooser');
    await button(d, 'Загрузить аватар').click();
    await (await chooser2).setFiles({ name: 'a.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
    assert.equal(await alertText(d), 'Выберите PNG, JPEG или WebP.');
    assert.deepEqual(
      sent.filter((r) => r.startsWith('POST')),
      [],
    );
  });

  it('statistics for each range match the service summary; an empty range says so', async () => {
    const account = await createAccount();
    const now = Date.now();
    const event = (type, at, extra = {}) => ({
      id: randomUUID(),
      trackId: randomUUID(),
      playbackId: randomUUID(),
      type,
      occurredAt: new Date(at).toISOString(),
      timezoneOffsetMinutes: 0,
      positionMs: 0,
      ...extra,
    });
    const hourAgo = now - 3_600_000;
    const weeksAgo = now - 20 * 86_400_000;
    await api(
      'POST',
      '/listening/events',
      {
        events: [
          event('play_start', hourAgo),
          event('progress', hourAgo, { playedMs: 125_000 }),
          event('play_complete', hourAgo),
          event('play_start', weeksAgo),
          event('progress', weeksAgo, { playedMs: 4_000_000 }),
        ],
      },
      account.token,
    );
    await openProfile(account);
    const d = await openSection('Статистика');
    const labels = ['24 часа', '3 дня', 'Неделя', 'Месяц', '3 месяца', '6 месяцев', 'Год', 'Всё время'];
    const words = ['day', 'three_days', 'week', 'month', 'three_months', 'six_months', 'year', 'all'];
    const offset = await page.evaluate(() => -new Date().getTimezoneOffset());
    for (const [i, label] of labels.entries()) {
      await button(d, label).click();
      const want = await api(
        'GET',
        `/listening/summary/period?range=${words[i]}&timezoneOffsetMinutes=${offset}`,
        undefined,
        account.token,
      );
      const s = Math.round(want.totalListenedMs / 1000);
      const text =
        s >= 3600
          ? `${Math.floor(s / 3600)} ч ${Math.floor((s % 3600) / 60)} мин`
          : `${Math.floor(s / 60)} мин ${s % 60} сек`;
      await d.locator('[data-figure="time"] strong', { hasText: text }).waitFor();
      assert.equal(await d.locator('[data-figure="starts"] strong').textContent(), String(want.playStarts));
      assert.equal(await d.locator('[data-figure="completions"] strong').textContent(), String(want.completions));
      await d.getByRole('img', { name: 'График времени прослушивания' }).waitFor();
    }

    const empty = await createAccount();
    await page.keyboard.press('Escape');
    await openProfile(empty);
    const e = await openSection('Статистика');
    await e.getByText('Пока нет прослушиваний за этот период').waitFor();
    assert.equal(await e.locator('[data-figure="time"] strong').textContent(), '0 сек');
  });

  it('the statistics chart switch is remembered the next time the section opens', async () => {
    await openProfile(await createAccount());
    let d = await openSection('Статистика');
    await field(d, 'Показывать график').uncheck();
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    d = await openSection('Статистика');
    await d.locator('[data-figure="time"]').waitFor();
    assert.equal(await field(d, 'Показывать график').isChecked(), false);
    assert.equal(await d.locator('.listening-chart').count(), 0);
  });

  it('public profile privacy: saved only when changed, kept by the service', async () => {
    const account = await createAccount();
    await openProfile(account);
    await page.locator('.settings-page button.settings-row', { hasText: 'Публичный профиль' }).click();
    const d = page.locator('dialog.settings-dialog');
    const library = d.getByRole('switch', { name: 'Показывать мою библиотеку' });
    await library.waitFor();
    assert.equal(await library.isChecked(), false);
    assert.equal(await button(d, 'Сохранить настройки').isDisabled(), true);
    await library.check();
    await d.getByText('Сохраните изменения, чтобы обновить публичную страницу и предпросмотр.').waitFor();
    assert.equal(await button(d, 'Предпросмотр профиля').isDisabled(), true, 'no preview with unsaved changes');
    await button(d, 'Сохранить настройки').click();
    await page.getByText('Настройки публичного профиля сохранены').waitFor();
    assert.equal(await button(d, 'Сохранить настройки').isDisabled(), true);
    assert.deepEqual(await api('GET', '/auth/me/privacy', undefined, account.token), {
      libraryPublic: true,
      playlistsPublic: false,
    });
    const me = await api('GET', '/auth/me', undefined, account.token);
    assert.match(await d.locator('a.profile-link').textContent(), new RegExp(`/users/${me.user.accountNumber}$`));

    // The preview shows the visitor's page, on a computer and on a phone, and goes back.
    await button(d, 'Предпросмотр профиля').click();
    await d.getByRole('heading', { name: 'Предпросмотр публичного профиля' }).waitFor();
    await d.getByText('Так профиль выглядит для посетителя.').waitFor();
    await d.getByText('Проверка').first().waitFor();
    await button(d.getByRole('group', { name: 'Размер предпросмотра' }), 'Телефон').click();
    await d.locator('.preview-frame.phone').waitFor();
    await d.getByText('Проверка').first().waitFor();
    await button(d, 'К настройкам').click();
    await d.getByRole('heading', { name: 'Публичный профиль' }).waitFor();
  });

  it('account deletion signs out and the account is gone', async () => {
    const account = await createAccount();
    await openProfile(account);
    const d = await openSection('Удалить аккаунт');
    await typeInto(field(d, 'Текущий пароль'), account.password);
    assert.equal(await button(d, 'Удалить аккаунт навсегда').isDisabled(), true);
    await field(d, 'Я понимаю последствия и подтверждаю удаление аккаунта').check();
    await button(d, 'Удалить аккаунт навсегда').click();
    await waitForStore(page, (s) => s.session === null, 'sign-out after deletion');
    await page.getByText('Аккаунт удалён').waitFor();
    await assert.rejects(api('POST', '/auth/login', { login: account.email, password: account.password }));
  });
});

describe('settings page inside the shell (browser with the fake shell)', () => {
  let browser;
  let page;
  before(async () => {
    browser = await openBrowser({ shell: true, commands: { autostart_get: false, discord_status: 'disabled' } });
    page = browser.page;
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  it('the public profile link opens through the system opener with the account number encoded', async () => {
    const account = await createAccount();
    await signIn(page, account.email, account.password);
    await page.getByRole('button', { name: 'Профиль' }).first().click();
    await page.locator('.settings-page button.settings-row', { hasText: 'Публичный профиль' }).click();
    const link = page.locator('dialog.settings-dialog a.profile-link');
    await link.click();
    const me = await api('GET', '/auth/me', undefined, account.token);
    const opened = await page.waitForFunction(() => window.__zvkCalls.find((c) => c.cmd === 'plugin:opener|open_url'));
    const call = await opened.jsonValue();
    assert.equal(new URL(call.args.url).pathname, `/users/${encodeURIComponent(me.user.accountNumber)}`);
    assert.equal(browser.context.pages().length, 1, 'no browser window opened');
  });
});
