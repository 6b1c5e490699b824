// Page-side helpers over a Driver: the shell's bridge as the page uses it.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Driver, program, repo } from './driver.mjs';
import { parentOf } from './procs.mjs';
import * as service from './service.mjs';

// The address of a built page chunk ("store", "profile") for the page's own import().
export const assetChunk = (name) =>
  `/assets/${fs.readdirSync(path.join(repo, 'web/dist/assets')).find((f) => f.startsWith(`${name}-`) && f.endsWith('.js'))}`;

// The stand-in's fixture catalog, as the service itself builds it.
export async function fixtureCatalog() {
  const { catalog } = await import(path.join(repo, 'service/dist/src/catalog.js'));
  return catalog();
}

export async function pageReady(d) {
  await d.waitFor(() => d.execute('return document.readyState === "complete" && !!window.desktop'), {
    what: 'the page',
    timeout: 30000,
  });
}

// The page as on a first run: the tests of one run share the program's web
// storage and data folder, where an earlier test may have left a queue and its
// current track.
export async function freshPage(d) {
  await forgetStored(d);
  await d.navigate(await d.execute('return location.href'));
  await pageReady(d);
}

// Forgets what the page saved: its web storage, and the queue and the values the program
// keeps for it, which outlive the program.
export async function forgetStored(d) {
  await d.execute('localStorage.clear()');
  await invoke(d, 'queue_set', { queue: null, activeKey: null });
  const kept = await invoke(d, 'kept_get');
  for (const key of Object.keys(kept ?? {})) await invoke(d, 'kept_set', { key, value: null });
}

// A command through window.__ZVK__.invoke; rejects with the command's error text.
export function invoke(d, cmd, args) {
  return d.run('return await window.__ZVK__.invoke(args[0], args[1]);', [cmd, args ?? {}]);
}

// Keeps `session` the way the page does when it signs in, so that the next
// start begins signed in: the page's storage takes the account and hands the
// token to the secret service.
export async function storeSession(d, session) {
  await d.execute('localStorage.setItem(arguments[0], arguments[1])', ['zvk.web.providers.session', JSON.stringify(session)]);
  await d.waitFor(async () => (await invoke(d, 'session_token_get')) === session.token, { what: 'the stored token' });
}

// The page loaded again as this listener, as a start with that session kept would show it.
export async function reloadAs(d, session) {
  await storeSession(d, session);
  await d.navigate(await d.execute('return location.href'));
  await pageReady(d);
}

// The liked list as the library view lists it: its count in the list picker, once rows are drawn.
export const likedShown = (d) =>
  d.execute(`const option = document.querySelector('option[value=liked]');
    return option && document.querySelector('.track-table .track-row:not(.track-head)') ? option.textContent : null;`);

// A new account with `count` liked tracks, signed in through a run of the program that
// ends once the page lists them: the next start begins signed in with that library kept.
export async function accountWithKeptLibrary(count) {
  const account = await service.newAccount();
  await service.setLikedCount(account.email, count);
  const d = await Driver.start();
  try {
    await pageReady(d);
    await reloadAs(d, account.session);
    await d.waitFor(async () => (await likedShown(d))?.endsWith(` ${count}`), { what: 'the library kept for the next start', timeout: 30000 });
  } finally {
    await d.quit();
  }
  return account;
}

// Collects an event's payloads in the page under window.__events[name].
export async function collect(d, event) {
  await d.run(
    `window.__events ??= {};
     window.__events[args[0]] = [];
     await window.__ZVK__.listen(args[0], (p) => window.__events[args[0]].push(p));
     return true;`,
    [event],
  );
  return () => d.execute('return window.__events[arguments[0]]', [event]);
}

export const visibility = (d) => d.execute('return document.visibilityState');

// Process ids of running copies of the program (WebDriver starts it as its child).
export function programPids(binary = program) {
  const real = fs.realpathSync(binary);
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === real) found.push(Number(entry));
    } catch {}
  }
  return found;
}

// The copy of the program this driver started: a running copy started by an
// earlier test may still be exiting.
export function programPidOf(d) {
  return programPids().find((pid) => parentOf(pid) === d.proc.pid);
}

export function alive(pid) {
  try {
    return !/^State:\s+Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
}

// Distinct colours in an X capture of the program's shown window: 1 for a
// window that holds only its background, 0 when no window of it is shown.
export function windowColours(pid) {
  const id = spawnSync(path.join(path.dirname(program), 'x11_window'), ['id', String(pid)], { encoding: 'utf8' });
  if (id.status !== 0) return 0;
  const shot = spawnSync('import', ['-window', id.stdout.trim(), 'png:-'], { maxBuffer: 256 << 20, timeout: 20000 });
  if (shot.status !== 0) return 0;
  const counted = spawnSync('identify', ['-format', '%k', 'png:-'], { input: shot.stdout, encoding: 'utf8' });
  return Number(counted.stdout) || 0;
}

export const byText = (tag, text) => `//${tag}[normalize-space()=${JSON.stringify(text)}]`;

export async function element(d, value, what, using = 'css selector', timeout = 20000) {
  return d.waitFor(() => d.find(value, using).catch(() => null), { what, timeout });
}

// How long a wait on playback may take: a track's first sound needs the service, the
// stream and the media stack, and on a machine busy with other work that can take a minute.
export const PLAYBACK_TIMEOUT = 90000;

// The player as the page's store has it, for a wait on playback to say what it saw instead.
export const playerState = (d) =>
  d.run(
    `const s = (await import(args[0])).appStore.getState();
     return { track: s.queue.find((e) => e.key === s.activeKey)?.track.title ?? null, playing: s.playing, buffering: s.buffering,
       position: s.position, error: s.error, notice: s.notice, hidden: document.visibilityState };`,
    [assetChunk('store')],
  );

// Waits on playback with a loaded machine's time; a timeout says what the player showed.
export function waitForPlayback(d, fn, what, timeout = PLAYBACK_TIMEOUT) {
  return d.waitFor(fn, { what, timeout, interval: 250, detail: () => playerState(d) });
}

// A click on the slider `selector` at `seconds` of a `duration`-second track, where a listener would.
export async function clickSlider(d, selector, seconds, duration) {
  const slider = await d.find(selector);
  const { width } = await d.request('GET', d.s(`/element/${slider}/rect`));
  const x = Math.round((seconds / duration - 0.5) * width);
  await d.request('POST', d.s('/actions'), {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': slider }, x, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await d.request('DELETE', d.s('/actions'));
}

// Signs in through the page's own form unless the stored session already did; the demo
// listener unless `account` ({ email, password }) names another.
export async function signIn(d, account = { email: service.demo.login, password: service.demo.password }) {
  const state = await d.waitFor(
    () =>
      d.execute(`if (document.querySelector('nav.sidebar')) return 'in';
        return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Войти') ? 'out' : null;`),
    { what: 'the sign-in card or the signed-in page', timeout: 30000 },
  );
  if (state === 'in') return;
  await d.click(await element(d, byText('button', 'Войти'), 'the sign-in card', 'xpath'));
  await d.type(await element(d, 'input[type=email]', 'the sign-in form'), account.email);
  await d.type(await d.find('input[autocomplete=current-password]'), account.password);
  await d.click(await d.find('.auth-form button[type=submit]'));
  await element(d, 'nav.sidebar', 'the signed-in page', 'css selector', 30000);
}

// Signs in if needed and opens the settings page.
export async function openSettings(d) {
  await signIn(d);
  await d.click(await element(d, 'nav.sidebar button[aria-label="Профиль"]', 'the profile button'));
  await element(d, byText('h1', 'Профиль'), 'the settings page', 'xpath');
}

// Starts the page's player as window.__engine, with a plain output (no equaliser, normaliser
// or crossfade, full volume, no repeat or shuffle) and any further `settings`.
export async function startPlayer(d, settings = {}) {
  await d.run(
    `const store = await import(args[0]);
     window.__engine = (await import(args[1])).startPlayer();
     store.updateSettings(args[2]);
     return true;`,
    [
      assetChunk('store'),
      assetChunk('profile'),
      { eqEnabled: false, autoVolume: false, volume: 1, volumeGain: 1, crossfade: false, repeat: 'off', shuffle: false, ...settings },
    ],
  );
}

// Rounds of large short-lived buffers: the engine collects as the page allocates.
export async function collectGarbage(d) {
  await d.run(
    `for (let round = 0; round < 16; round++) {
       const alive = [];
       for (let i = 0; i < 4; i++) {
         alive.push(new ArrayBuffer(16 << 20));
         if (alive.length > 2) alive.shift();
       }
       await new Promise((r) => setTimeout(r, 50));
     }
     return true;`,
  );
  await new Promise((r) => setTimeout(r, 2000));
}

// The page's player as a test follows it: window.__changes keeps when the active entry
// changed and to which index, window.__now() what plays, window.__deck(i) the deck of the
// entry at index i.
export async function watchChanges(d) {
  await d.run(
    `const store = await import(args[0]);
     const state = () => store.appStore.getState();
     const index = () => state().queue.findIndex((e) => e.key === state().activeKey);
     window.__changes = [];
     store.appStore.subscribe((s, p) => {
       if (s.activeKey !== p.activeKey) window.__changes.push([performance.timeOrigin + performance.now(), index()]);
     });
     window.__now = () => ({ index: index(), playing: state().playing, at: window.__engine.audio.currentTime, duration: window.__engine.audio.duration });
     window.__deck = (i) => window.__engine.engineState().decks.find((d) => d.key === state().queue[i]?.key);
     return true;`,
    [assetChunk('store')],
  );
}

// Waits, as long as playback may take, until the entry at `index` plays past `past` seconds
// (after watchChanges).
export const reachEntry = (d, index, past, what = `entry ${index}`) =>
  waitForPlayback(d, () => d.execute('const n = window.__now(); return n.index === arguments[0] && n.playing && n.at > arguments[1];', [index, past]), `${what} playing past ${past} s`);

// Waits until the entry at `index` waits preloaded: its deck has its stream, ready, not playing.
export const entryPreloaded = (d, index, what = `entry ${index}`) =>
  waitForPlayback(d, () => d.execute('const deck = window.__deck(arguments[0]); return !!deck && deck.loaded && deck.idleReady && deck.media.readyState >= 3;', [index]), `${what} preloaded`);

// The program signed in, with the page's player started and followed (watchChanges);
// `options` go to Driver.start.
export async function startWatchedPlayer(options = {}) {
  const d = await Driver.start(options);
  try {
    await pageReady(d);
    await signIn(d);
    await startPlayer(d);
    await watchChanges(d);
  } catch (error) {
    await d.quit();
    throw error;
  }
  return d;
}

// The position the page showed at wall time `at` (ms), from `changes` of [wall ms, position,
// playing, ...] kept as the store changed: its next position change while playing, taken back
// by the real time between them. The store moves on every media time update, so this is the
// element's own clock at `at`; null when none follows.
export function shownAt(changes, at) {
  const next = changes.find(([t, position, playing]) => t >= at && playing && position > 0);
  return next ? next[1] - (next[0] - at) / 1000 : null;
}
