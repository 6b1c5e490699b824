// Set-up shared by the player's browser tests: a signed-in page with the player's
// operations and the store reachable from the test, and the demo listener's tracks.
import { API_BASE, chunkUrl, openBrowser, ORIGIN, signInDemo } from './helpers.mjs';
import { api } from './session-helpers.mjs';

export async function openPlayer({ shell = true, commands = {}, measuring = false } = {}) {
  const browser = await openBrowser(measuring ? { bypassCSP: true } : { shell, commands });
  const { page } = browser;
  await page.goto(`${ORIGIN}/`);
  await page.waitForSelector('.desktop-shell');
  await page.waitForFunction(async (store) => (await import(store)).appStore.getState().ready, chunkUrl('store'));
  const session = await signInDemo(page);
  await page.evaluate(
    async ({ profile, store, session }) => {
      window.__store = await import(store);
      window.__player = (await import(profile)).startPlayer();
      window.__store.setAppState({ session, ready: true });
    },
    { profile: chunkUrl('profile'), store: chunkUrl('store'), session },
  );
  // Media may start only after a gesture on the page.
  await page.mouse.click(720, 600);
  return { ...browser, session };
}

export async function demoTracks(token) {
  const liked = await api('GET', '/liked-tracks', undefined, token);
  const byTitle = (title) => {
    const t = liked.find((x) => x.title === title);
    if (!t) throw new Error(`no demo track ${title}`);
    return t;
  };
  return { byTitle, liked };
}

export const state = (page) => page.evaluate(() => window.__store.appStore.getState());

export async function waitFor(page, predicate, arg, what, limitMs = 30_000) {
  try {
    await page.waitForFunction(predicate, arg, { timeout: limitMs, polling: 50 });
  } catch (error) {
    const s = await state(page);
    throw new Error(
      `timed out waiting for ${what}: active=${s.activeKey} playing=${s.playing} buffering=${s.buffering} error=${s.error} notice=${s.notice} (${error.message})`,
    );
  }
}

/** Waits until the player plays the queue entry at `index` and has reached `position` seconds. */
export function waitPlaying(page, index, position = 0, limitMs = 30_000) {
  return waitFor(
    page,
    ({ index, position }) => {
      const s = window.__store.appStore.getState();
      const audio = window.__player.audio;
      return s.playing && s.activeKey === s.queue[index]?.key && audio && audio.currentTime >= position;
    },
    { index, position },
    `entry ${index} playing past ${position} s`,
    limitMs,
  );
}

export { API_BASE, ORIGIN };
