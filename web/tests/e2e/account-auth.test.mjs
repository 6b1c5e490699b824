import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEMO_LOGIN, openBrowser, ORIGIN, typeInto } from './helpers.mjs';
import {
  callSession,
  createAccount,
  disposeHttp,
  mailCode,
  storeState,
  totp,
  uniqueEmail,
  waitForStore,
} from './session-helpers.mjs';

const field = (page, label) => page.getByLabel(label, { exact: true });
const button = (page, name) => page.getByRole('button', { name, exact: true });

async function signedInAs(page, email) {
  const state = await waitForStore(
    page,
    (s) => s.ready && s.session?.user?.email === email && s.session.user.profileCompleted === true,
    `sign-in of ${email}`,
  );
  assert.equal(state.modal, null);
  return state;
}

describe('sign-in and registration dialogs (plain browser)', () => {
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

  async function fresh(path) {
    await page.goto(`${ORIGIN}/`);
    await page.evaluate(() => localStorage.clear());
    await page.goto(`${ORIGIN}${path}`);
    await page.getByRole('heading', { level: 2 }).waitFor();
  }

  it('registers: e-mail code from the mail box, then the profile, then signed in', async () => {
    await fresh('/register');
    assert.equal(await page.getByRole('heading', { level: 2 }).textContent(), 'Создать аккаунт');
    const email = uniqueEmail('new');
    await typeInto(field(page, 'Почта'), email);
    await typeInto(field(page, 'Пароль'), 'secret123');
    await typeInto(field(page, 'Подтвердите пароль'), 'secret123');
    await button(page, 'Продолжить').click();
    await page.getByRole('heading', { name: 'Подтвердите почту' }).waitFor();
    assert.match(
      await page.locator('.auth-intro').textContent(),
      new RegExp(`Введите код из письма на ${email.replace(/[.]/g, '\\.')}`),
    );
    assert.equal(await page.getByText('Шаг 2 из 3').count(), 1);
    assert.match(await page.locator('button.auth-link').textContent(), /^Отправить повторно через \d:\d\d$/);

    await typeInto(field(page, 'Код подтверждения'), await mailCode(email));
    await button(page, 'Подтвердить').click();
    await page.getByRole('heading', { name: 'Ваш профиль' }).waitFor();
    await typeInto(field(page, 'Ваше имя'), 'Новый слушатель');
    await typeInto(field(page, 'Имя пользователя'), `new_${Date.now() % 100000}`);
    await button(page, 'Готово').click();
    const state = await signedInAs(page, email);
    assert.equal(state.session.user.displayName, 'Новый слушатель');
    assert.equal(await page.locator('.auth-card').count(), 0, 'no account card once the profile is complete');
    // The draft is removed once the profile is saved.
    await page.waitForFunction(() => !Object.keys(localStorage).some((k) => k.includes('profile-draft')));
  });

  it('a registration answered 409 offers "Войти и продолжить", which leads to the sign-in step', async () => {
    await fresh('/register');
    await typeInto(field(page, 'Почта'), DEMO_LOGIN);
    await typeInto(field(page, 'Пароль'), 'secret123');
    await typeInto(field(page, 'Подтвердите пароль'), 'secret123');
    await button(page, 'Продолжить').click();
    await page.getByRole('alert').waitFor();
    assert.equal(
      await page.getByRole('alert').textContent(),
      'Эта почта уже зарегистрирована. Войдите с паролем, чтобы продолжить.',
    );
    await button(page, 'Войти и продолжить').click();
    await page.getByRole('heading', { name: 'С возвращением' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/login');
    assert.equal(await field(page, 'Почта').inputValue(), DEMO_LOGIN);
  });

  it('signs in with an authenticator code, and after sign-out with a recovery code', async () => {
    const account = await createAccount({ twoFactor: true });
    await fresh('/login');
    await typeInto(field(page, 'Почта'), account.email);
    await typeInto(field(page, 'Пароль'), account.password);
    await button(page, 'Войти').click();
    await page.getByRole('heading', { name: 'Подтвердите вход' }).waitFor();
    await page.getByText('Введите код из приложения Authenticator').waitFor();
    await typeInto(field(page, 'Код подтверждения'), totp(account.secret));
    await button(page, 'Войти').click();
    await signedInAs(page, account.email);

    await callSession(page, 'signOut');
    assert.equal((await storeState(page)).session, null);
    await page.goto(`${ORIGIN}/login`);
    await typeInto(field(page, 'Почта'), account.email);
    await typeInto(field(page, 'Пароль'), account.password);
    await button(page, 'Войти').click();
    await button(page, 'Использовать резервный код').click();
    await page.getByText('Введите сохранённый резервный код').waitFor();
    const code = account.recoveryCodes[0].replace(/-/g, '').toLowerCase();
    await typeInto(field(page, 'Резервный код'), code);
    assert.equal(
      await field(page, 'Резервный код').inputValue(),
      account.recoveryCodes[0].replace(/-/g, '').match(/.{5}/g).join('-'),
    );
    await button(page, 'Войти').click();
    await signedInAs(page, account.email);
  });
});
