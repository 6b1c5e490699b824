// The player stage: a test-only page with the player bar, side panel, lists and
// dialogs over the real store, player and session layer, served on the service's
// origin under /stage/ so the API is same-origin as for the built page.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { build } from 'vite';
import { API_BASE, DEMO_LOGIN, DEMO_PASSWORD, openBrowser, ORIGIN, WEB } from './helpers.mjs';

export { screenshotPath } from './helpers.mjs';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
};

let built;
/** Builds the stage once per test file. */
export async function buildStage() {
  if (built) return built;
  const out = mkdtempSync(join(tmpdir(), 'zvk-stage-'));
  process.env.ZVK_STAGE_OUT = out;
  process.env.ZVK_API_BASE = API_BASE;
  await build({ configFile: join(WEB, 'tests', 'e2e', 'player-ui-stage', 'vite.config.ts'), logLevel: 'warn' });
  process.on('exit', () => rmSync(out, { recursive: true, force: true }));
  built = out;
  return out;
}

/** Opens the stage signed in as the demo listener; `shell` adds the fake desktop shell. */
export async function openStage({ shell = true, commands = {}, width = 1440, height = 900 } = {}) {
  const out = await buildStage();
  const browser = await openBrowser({ shell, commands, width, height });
  const { context, page } = browser;
  await context.route(`${ORIGIN}/stage/**`, (route) => {
    const path = new URL(route.request().url()).pathname.slice('/stage/'.length) || 'index.html';
    const file = normalize(join(out, path));
    if (!file.startsWith(out)) return route.fulfill({ status: 404 });
    try {
      return route.fulfill({
        status: 200,
        body: readFileSync(file),
        contentType: TYPES[extname(file)] ?? 'application/octet-stream',
      });
    } catch {
      return route.fulfill({ status: 404 });
    }
  });
  await page.goto(`${ORIGIN}/stage/`);
  await page.waitForFunction(() => window.__stage?.store.appStore.getState().ready);
  await page.evaluate(({ login, password }) => window.__stage.signIn(login, password), {
    login: DEMO_LOGIN,
    password: DEMO_PASSWORD,
  });
  await page.waitForFunction(() => window.__stage.store.appStore.getState().liked.length > 0);
  // Media may start only after a gesture on the page.
  await page.mouse.click(700, 60);
  return browser;
}

export const stageState = (page) => page.evaluate(() => window.__stage.store.appStore.getState());

export async function waitStage(page, fn, arg, what, limitMs = 30_000) {
  try {
    await page.waitForFunction(fn, arg, { timeout: limitMs, polling: 50 });
  } catch (error) {
    const s = await stageState(page);
    throw new Error(
      `timed out waiting for ${what}: playing=${s.playing} error=${s.error} notice=${s.notice} (${error.message})`,
    );
  }
}

export const button = (scope, name) => scope.getByRole('button', { name, exact: true });
