// Service-side helpers of the session, account and share browser tests: direct API
// calls, the test-mode mail box, faults and the request log, and authenticator codes.
import { createHmac, randomBytes } from 'node:crypto';
import { after, before } from 'node:test';
import { request } from 'playwright-core';
import { API_BASE, chunkUrl, openBrowser, ORIGIN, typeInto } from './helpers.mjs';

let client;
async function http() {
  client ??= await request.newContext({ ignoreHTTPSErrors: true });
  return client;
}

export async function disposeHttp() {
  await client?.dispose();
  client = undefined;
}

/** A JSON call to the service; answers the envelope's data, throws on a failure status. */
export async function api(method, path, body, token) {
  const c = await http();
  const headers = { Accept: 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const url = path.startsWith('/__test/') ? ORIGIN + path : API_BASE + path;
  const response = await c.fetch(url, { method, headers, data: body === undefined ? undefined : body });
  const text = await response.text();
  const value = text ? JSON.parse(text) : null;
  if (!response.ok()) throw new Error(`${method} ${path}: ${response.status()} ${text}`);
  return value && typeof value === 'object' && 'data' in value ? value.data : value;
}

export const addFault = (rule) => api('POST', '/__test/faults', rule);
export const clearFaults = () => api('DELETE', '/__test/faults');

/**
 * One browser for the enclosing suite: opened before its tests, and closed after them
 * with the faults cleared. Its `browser` and `page` are set once the suite starts.
 */
export function suiteBrowser(options) {
  const held = { browser: null, page: null };
  before(async () => {
    held.browser = await openBrowser(options);
    held.page = held.browser.page;
  });
  after(async () => {
    await clearFaults().catch(() => undefined);
    await held.browser?.close();
    await disposeHttp();
  });
  return held;
}
export const requestLog = (prefix) => api('GET', `/__test/requests?path=${encodeURIComponent(prefix)}`);

export async function mailCode(email) {
  const sent = await api('GET', `/__test/mail?to=${encodeURIComponent(email)}`);
  if (!sent.length) throw new Error(`no mail to ${email}`);
  return sent.at(-1).code;
}

function base32(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const c of text.replace(/[\s=]/g, '').toUpperCase()) bits += alphabet.indexOf(c).toString(2).padStart(5, '0');
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(bytes);
}

/** The authenticator code of a secret now (30 s steps, six digits). */
export function totp(secret, at = Date.now()) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(at / 30_000)));
  const mac = createHmac('sha1', base32(secret)).update(counter).digest();
  const offset = mac[mac.length - 1] & 15;
  const value = (mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return String(value).padStart(6, '0');
}

export const uniqueEmail = (word) => `${word}-${randomBytes(5).toString('hex')}@zvk.test`;

/** A complete account made through the API; `twoFactor` also turns the second factor on. */
export async function createAccount({ twoFactor = false } = {}) {
  const email = uniqueEmail(twoFactor ? 'guard' : 'listener');
  const password = 'secret123';
  const challenge = await api('POST', '/auth/register', { email, password });
  const session = await api('POST', '/auth/verify-email', {
    verificationId: challenge.verificationId,
    code: await mailCode(email),
  });
  const username = `u_${randomBytes(4).toString('hex')}`;
  await api('PATCH', '/auth/me', { displayName: 'Проверка', username, preferredLyricsProvider: 'auto' }, session.token);
  const account = { email, password, username, token: session.token, userId: session.user.id };
  if (twoFactor) {
    const setup = await api('POST', '/auth/2fa/setup', { currentPassword: password }, session.token);
    const secret = setup.manualEntryKey.replace(/\s/g, '');
    const confirmed = await api(
      'POST',
      '/auth/2fa/confirm',
      { setupId: setup.setupId, code: totp(secret) },
      session.token,
    );
    Object.assign(account, { secret, recoveryCodes: confirmed.recoveryCodes });
  }
  return account;
}

/** The application store as the page holds it. */
export function storeState(page) {
  return page.evaluate(async (url) => {
    const { appStore } = await import(url);
    return appStore.getState();
  }, chunkUrl('store'));
}

/** Calls an export of the page's session layer (the "profile" chunk) with JSON arguments. */
export function callSession(page, name, ...args) {
  return page.evaluate(
    async ({ url, name, args }) => {
      const chunk = await import(url);
      // The layer is the chunk's namespace object that holds the start-up flow.
      const mod =
        Object.values(chunk).find((v) => v && typeof v === 'object' && typeof v.startApp === 'function') ?? chunk;
      return mod[name](...args);
    },
    { url: chunkUrl('profile'), name, args },
  );
}

/** Waits until `predicate(state)` holds for the page's store (checked from here). */
export async function waitForStore(page, predicate, what = 'the store to change', limitMs = 20_000) {
  const deadline = Date.now() + limitMs;
  let state;
  for (;;) {
    state = await storeState(page);
    if (predicate(state)) return state;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Signs in through the sign-in frame, as a listener would. */
export async function signInThroughFrame(page, login, password) {
  const button = (name) => page.getByRole('button', { name, exact: true });
  await button('Войти').click();
  await typeInto(page.getByLabel('Почта', { exact: true }), login);
  await typeInto(page.getByLabel('Пароль', { exact: true }), password);
  await button('Войти').click();
  await page.getByRole('heading', { name: 'Моя музыка' }).waitFor();
}

/** Signs `account` in through the stored session, as another tab would have left it. */
export async function storeSessionOf(page, account) {
  const session = await api('POST', '/auth/login', { login: account.email, password: account.password });
  await page.goto(`${ORIGIN}/users/`);
  await page.evaluate((record) => localStorage.setItem('zvk.web.providers.session', JSON.stringify(record)), session);
  return session;
}

/** The queue an earlier visit left in the page's storage: `tracks` in order, the first one active. */
export async function keepQueue(page, tracks) {
  const entries = tracks.map((track, i) => ({ key: `kept-${i + 1}`, track, source: 'server' }));
  await page.evaluate((list) => {
    localStorage.setItem('zvk.web.providers.queue', JSON.stringify(list));
    localStorage.setItem('zvk.web.providers.activeKey', JSON.stringify(list[0].key));
  }, entries);
}
