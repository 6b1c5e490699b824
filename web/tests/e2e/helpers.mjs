// Shared set-up of the browser tests: Debian's chromium driven by playwright-core,
// the built page served by the stand-in service, and an optional fake shell.
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const WEB = dirname(dirname(dirname(fileURLToPath(import.meta.url))));
export const ORIGIN = process.env.ZVK_SERVICE_ORIGIN;
export const API_BASE = process.env.ZVK_API_BASE;
export const DEMO_LOGIN = process.env.ZVK_DEMO_LOGIN;
export const DEMO_PASSWORD = process.env.ZVK_DEMO_PASSWORD;
// The address the page was built with; plain-browser tests redirect it to this run's service.
export const BUILT_API_BASE = (process.env.VITE_ZVK_API_BASE || 'https://127.0.0.1:8443/api').replace(/\/+$/, '');

if (!ORIGIN || !API_BASE) throw new Error('run the browser tests under scripts/with-service');

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** The built chunk whose name begins with `name` ("listening", "store"). */
export function chunkUrl(name) {
  const file = readdirSync(join(WEB, 'dist', 'assets')).find((f) => f.startsWith(`${name}-`) && f.endsWith('.js'));
  if (!file) throw new Error(`no built chunk ${name}`);
  return `/assets/${file}`;
}

/**
 * A fresh browser profile. `shell` (optional) injects a fake window.__ZVK__ at
 * document start that records every command in window.__zvkCalls and lets the
 * test fire native events through window.__zvkEmit(event, payload). `commands` maps
 * further command names to the JSON value they answer. `bypassCSP` lets a test add its
 * own audio worklet from a blob (the page's policy allows scripts from its origin only,
 * and worklet fetches cannot be intercepted). `touch` gives the page a touch screen.
 */
export async function openBrowser({
  width = 1440,
  height = 940,
  shell = false,
  nativeToken = null,
  commands = {},
  bypassCSP = false,
  touch = false,
} = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'zvk-e2e-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ARGS,
    ignoreHTTPSErrors: true,
    bypassCSP,
    viewport: { width, height },
    hasTouch: touch,
  });
  if (shell) {
    await context.addInitScript(
      ({ apiBase, token, answers }) => {
        const listeners = new Map();
        const calls = [];
        let stored = token;
        window.__zvkCalls = calls;
        window.__zvkEmit = (event, payload) => {
          for (const handler of listeners.get(event) ?? []) handler(payload);
        };
        window.__zvkNativeToken = () => stored;
        window.__ZVK__ = {
          platform: 'linux',
          apiBase,
          mediaBase: 'http://127.0.0.1:9/test-token/',
          invoke: async (cmd, args) => {
            calls.push({ cmd, args: args ?? null });
            if (cmd === 'session_token_get') return stored;
            if (cmd === 'session_token_set') {
              stored = args?.token ?? null;
              return null;
            }
            if (Object.prototype.hasOwnProperty.call(answers, cmd)) return answers[cmd];
            if (cmd === 'take_pending_link' || cmd === 'update_check') return null;
            if (cmd.startsWith('plugin:') || cmd === 'app_exit') return null;
            throw `Command ${cmd} not found`;
          },
          listen: async (event, handler) => {
            if (!listeners.has(event)) listeners.set(event, new Set());
            listeners.get(event).add(handler);
            return () => listeners.get(event).delete(handler);
          },
        };
      },
      { apiBase: API_BASE, token: nativeToken, answers: commands },
    );
  } else if (BUILT_API_BASE !== API_BASE) {
    // Same service, other port: send the build's API address to this run's service.
    // A request a test held back and then let go, or one in flight when the browser
    // closes, is already handled by then: nothing is left to forward.
    await context.route(`${BUILT_API_BASE}/**`, (route) =>
      route.continue({ url: API_BASE + route.request().url().slice(BUILT_API_BASE.length) }).catch(() => undefined),
    );
  }
  const page = context.pages()[0] ?? (await context.newPage());
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, close };
}

/** Requests the page sent to the service's API, as "METHOD /path". */
export function recordApiRequests(page) {
  const seen = [];
  page.on('request', (request) => {
    const url = request.url();
    for (const base of [API_BASE, BUILT_API_BASE]) {
      if (url.startsWith(`${base}/`) && request.method() !== 'OPTIONS') {
        seen.push(`${request.method()} ${url.slice(base.length)}`);
      }
    }
  });
  return seen;
}

/** Signs the demo listener in through the page's own client and returns the session. */
export async function signInDemo(page) {
  return page.evaluate(
    async ({ url, login, password }) => {
      const api = await import(url).then((m) => m.listening_exports ?? m);
      const session = await api.login({ login, password });
      api.setApiAuthToken(session.token);
      return session;
    },
    { url: chunkUrl('listening'), login: DEMO_LOGIN, password: DEMO_PASSWORD },
  );
}

/**
 * Types `text` into a field key by key, as a person does (an engine's length rule, for one,
 * looks only at typed text): what the field holds is selected and deleted first. `delay` is
 * the pause between keys in ms.
 */
export async function typeInto(field, text, { delay = 0 } = {}) {
  if (await field.inputValue()) {
    await field.press('Control+A');
    await field.press('Backspace');
  }
  await field.pressSequentially(text, { delay });
}

/** Where the look-over screenshots go: the clone's untracked build folder, never a folder other users share. */
export function screenshotPath(name) {
  const dir = process.env.ZVK_SCREENSHOT_DIR || join(WEB, '..', 'build', 'screenshots');
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}
