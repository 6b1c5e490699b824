// The stand-in service as the tests see it: plain HTTPS calls that trust only
// the service's own certificate (ZVK_CA_FILE), as the program does.
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';

export const available = Boolean(process.env.ZVK_API_BASE && process.env.ZVK_CA_FILE);
const apiBase = process.env.ZVK_API_BASE || '';
export const origin = process.env.ZVK_SERVICE_ORIGIN || apiBase.replace(/\/api$/, '');
export const demo = { login: process.env.ZVK_DEMO_LOGIN, password: process.env.ZVK_DEMO_PASSWORD };

let ca;
function trust() {
  ca ??= fs.readFileSync(process.env.ZVK_CA_FILE);
  return ca;
}

// One request; answers { status, headers, body: Buffer }.
export function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const req = https.request(
      url,
      {
        method,
        ca: trust(),
        headers: { ...(payload ? { 'content-type': 'application/json', 'content-length': payload.length } : {}), ...headers },
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    req.end(payload);
  });
}

// An API call; answers the envelope's data or throws with the service's error.
export async function api(path, { method = 'GET', body, token } = {}) {
  const res = await request(apiBase + path, {
    method,
    body,
    headers: token ? { authorization: `Bearer ${token}` } : {},
  });
  const text = res.body.toString('utf8');
  const json = text ? JSON.parse(text) : null;
  if (res.status >= 400) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return json?.data ?? json;
}

// Test-mode controls (/__test/...).
export async function control(path, { method = 'GET', body } = {}) {
  const res = await request(origin + '/__test' + path, { method, body });
  if (res.status >= 400) throw new Error(`${method} /__test${path}: ${res.status} ${res.body}`);
  const text = res.body.toString('utf8');
  return text ? JSON.parse(text)?.data ?? JSON.parse(text) : null;
}

export async function signInDemo() {
  return api('/auth/login', { method: 'POST', body: { login: demo.login, password: demo.password } });
}

// A new account, verified and named, with its session: { email, password, session }.
export async function newAccount(word = 'listener') {
  const email = `${word}-${crypto.randomBytes(5).toString('hex')}@zvk.test`;
  const password = 'secret123';
  const challenge = await api('/auth/register', { method: 'POST', body: { email, password } });
  const mail = await control(`/mail?to=${encodeURIComponent(email)}`);
  const signedIn = await api('/auth/verify-email', {
    method: 'POST',
    body: { verificationId: challenge.verificationId, code: mail.at(-1).code },
  });
  const username = `u_${crypto.randomBytes(4).toString('hex')}`;
  await api('/auth/me', { method: 'PATCH', body: { displayName: 'Проверка', username }, token: signedIn.token });
  const me = await api('/auth/me', { token: signedIn.token });
  return { email, password, session: { token: signedIn.token, user: me.user ?? me } };
}

// Gives an account a liked list of exactly `count` catalog tracks.
export const setLikedCount = (email, count) => control('/library', { method: 'POST', body: { email, likedTracks: count } });
