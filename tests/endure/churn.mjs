// Churn of the real program: one action repeated N times after a warm-up, as
// a listener who never quits repeats it, for each of
//   tray       closing the window to the tray and opening it from the tray icon
//   tracks     a track change with the player bar's button, the next one playing
//   downloads  a download added, stored, and removed
//   sign       signing out in the settings and in again through the form, typed
//              key by key on the display
// Every N/20 repetitions it makes the page collect its garbage and samples the
// PSS and RSS of the program (the UI process) and of its web process, and the
// size of the web storage in the data folder. It fits a line to each measure
// over the repetitions after the warm-up, prints the slopes per 1,000
// repetitions and fails when one passes its bound (docs/performance.md). The
// bounds hold the RSS: PSS shares library pages with every other WebKit program
// running, and moves with them. The program's bound leaves out the drawing pool
// it shares with the X server: a fixed segment whose pages count as they are
// first drawn into, up to its size. The web storage is bounded by its size:
// SQLite folds its log back into the database at about 4 MB.
// Usage (scripts/endure churn does this):
//   scripts/test-env scripts/with-service node tests/endure/churn.mjs [N] [--out FILE]
// ZVK_CHURN_KINDS=tray,tracks,... runs some of them (all by default, in this
// order); ZVK_CHURN_WARMUP=W sets the warm-up (a fifth of N, at least 20; for
// track changes at least 400: the web process's media stack grows over its first few
// hundred streams and then holds; for sign cycles at least 200, over which the
// frame drawn again after each sign-in grows before it holds).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Driver } from '../e2e/lib/driver.mjs';
import { assetChunk, collectGarbage, element, fixtureCatalog, invoke, pageReady, programPidOf, signIn, visibility } from '../e2e/lib/page.mjs';
import { fitSlope, processName, processTree, pssKiB, rssKiB, xPoolKiB } from '../e2e/lib/procs.mjs';
import * as service from '../e2e/lib/service.mjs';
import { gdbus, Watcher } from '../e2e/lib/tray.mjs';

const args = process.argv.slice(2);
const count = Number(args.find((a) => /^\d+$/.test(a)) ?? 1000);
const outIndex = args.indexOf('--out');
const outFile = outIndex >= 0 ? args[outIndex + 1] : null;
const KINDS = ['tray', 'tracks', 'downloads', 'sign'];
const kinds = (process.env.ZVK_CHURN_KINDS || KINDS.join(',')).split(',').filter((k) => KINDS.includes(k));
const WARMUP_FLOOR = { tracks: 400, sign: 200 };
const warmupOf = (kind) =>
  Number(process.env.ZVK_CHURN_WARMUP ?? Math.max(20, Math.round(count / 5), WARMUP_FLOOR[kind] ?? 0));
const every = Math.max(5, Math.round(count / 20));
const PLAYLIST = 'Вечерний плейлист';
const DOWNLOADABLE = ['mp3', 'm4a', 'ogg', 'flac', 'hls-fmp4', 'hls-mp3'];
// Growth per 1,000 repetitions a kind may show, in MiB: the web process's and the
// program's memory; and the largest the web storage on disk may get.
const BOUNDS = { webMiB: 8, uiMiB: 4, storageCapMiB: 5 };
// WebKitGTK's UI process keeps, for as long as the page is open, its record that
// each key typed into the page came from the user: about 270 bytes a key pressed and
// released. A kind that types has that much more program bound per key it types.
const KEY_RECORD_KIB = 0.27;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (line) => console.log(`${new Date().toISOString().slice(11, 19)} ${line}`);
const dataFolder = path.join(process.env.XDG_DATA_HOME || path.join(process.env.HOME, '.local/share'), 'ru.t7wen.zvk.desktop');

if (!service.available) {
  console.error('churn: needs the stand-in service (run through scripts/endure churn)');
  process.exit(2);
}

// Bytes of every file under `dir`.
function folderBytes(dir) {
  let total = 0;
  let entries = [];
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return 0;
  }
  for (const e of entries) {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) total += folderBytes(full);
    else {
      try {
        total += fs.statSync(full).size;
      } catch {
        // Gone between the listing and the look.
      }
    }
  }
  return total;
}

function sample(pid, done) {
  const tree = processTree(pid);
  const web = tree.find((p) => processName(p).startsWith('WebKitWebProces'));
  const mib = (kib) => kib / 1024;
  return {
    done,
    uiPssMiB: mib(pssKiB(pid)),
    uiRssMiB: mib(rssKiB(pid)),
    uiXPoolMiB: mib(xPoolKiB(pid)),
    webPssMiB: web ? mib(pssKiB(web)) : 0,
    webRssMiB: web ? mib(rssKiB(web)) : 0,
    storageMiB: folderBytes(path.join(dataFolder, 'webview')) / (1 << 20),
  };
}

const playerState = (d) =>
  d.run('const { activeKey, playing, position } = (await import(args[0])).appStore.getState(); return { activeKey, playing, position };', [
    assetChunk('store'),
  ]);

// Presses a button of the page from the page itself (WebDriver's own click waits
// on a window that may be hiding).
const pressIn = (d, xpath, what) =>
  d.waitFor(
    () =>
      d.execute(
        `const b = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
         if (!b) return false;
         b.scrollIntoView({ block: 'center' });
         b.click();
         return true;`,
        [xpath],
      ),
    { what, timeout: 20000 },
  );

function trayKind(d, tray) {
  return async () => {
    await d.execute(`document.querySelector('button[aria-label="Закрыть окно"]').click(); return true;`);
    await d.waitFor(async () => (await visibility(d)) === 'hidden' && (await d.execute('return !!document.querySelector(".hidden-in-tray")')), {
      what: 'the window in the tray',
    });
    gdbus(tray.name, tray.path, 'org.kde.StatusNotifierItem.SecondaryActivate', '0', '0');
    await d.waitFor(async () => (await visibility(d)) === 'visible' && (await d.execute('return !!document.querySelector("nav.sidebar")')), {
      what: 'the window back',
    });
  };
}

async function tracksKind(d) {
  await d.run('(await import(args[0])).updateSettings({ repeat: "all", shuffle: false, crossfade: false }); return true;', [assetChunk('store')]);
  const { tracks } = await fixtureCatalog();
  const first = tracks.find((t) => t.key === 'so-02');
  await pressIn(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist in the sidebar');
  await pressIn(d, `//button[@aria-label='Воспроизвести ${first.title}']`, 'the playlist rows');
  await d.waitFor(async () => (await playerState(d)).playing, { what: 'playback', timeout: 40000 });
  const next = "//footer[contains(@class,'player-bar')]//button[@aria-label='Следующий трек']";
  return async () => {
    const before = (await playerState(d)).activeKey;
    await pressIn(d, next, 'the next-track button');
    await d.waitFor(
      async () => {
        const s = await playerState(d);
        return s.activeKey !== before && s.playing;
      },
      { what: 'the next track playing', timeout: 40000 },
    );
  };
}

async function downloadsKind(d, token) {
  const { tracks } = await fixtureCatalog();
  const pool = [];
  for (const t of tracks.filter((x) => DOWNLOADABLE.includes(x.form) && !x.key.startsWith('dz-m'))) {
    pool.push(await service.api(`/tracks/${t.uuid}`, { token }));
  }
  let next = 0;
  return async () => {
    const track = pool[next++ % pool.length];
    await invoke(d, 'downloads_add', { track });
    const stored = await d.waitFor(
      async () => {
        const jobs = await invoke(d, 'downloads_jobs');
        const failed = jobs.find((j) => j.status === 'failed');
        if (failed) throw new Error(`download failed: ${failed.error}`);
        return (await invoke(d, 'downloads_list')).find((t) => t.id === track.id) ?? null;
      },
      { what: `the download of ${track.title}`, timeout: 60000, interval: 50 },
    );
    await invoke(d, 'downloads_remove', { id: stored.localId });
  };
}

// Signing in types as a listener's keyboard does, key by key through the X server
// (xdotool, over XTEST): WebDriver's own typing keeps about 14 KB of the web process
// each sign-in, which keys pressed on the display do not.
function signKind(d, pid) {
  const xdotool = (...words) => {
    const run = spawnSync('xdotool', words, { encoding: 'utf8', timeout: 20000 });
    if (run.status !== 0) throw new Error(`xdotool ${words[0]}: ${run.error?.message ?? run.stderr.trim()}`);
    return run.stdout.trim();
  };
  // Gives the field the focus, types `text` into it and waits until the field holds it.
  const typeInto = async (selector, text) => {
    await d.execute('document.querySelector(arguments[0]).focus(); return true;', [selector]);
    // An at sign typed as text is lost on the test display's keymap; as a key it is not.
    text.split('@').forEach((part, i) => {
      if (i) xdotool('key', 'at');
      if (part) xdotool('type', '--delay', '12', part);
    });
    await d.waitFor(() => d.execute('return document.querySelector(arguments[0]).value === arguments[1]', [selector, text]), {
      what: `the text typed into ${selector}`,
    });
  };
  let window = null;
  const step = async () => {
    await pressIn(d, "//nav[contains(@class,'sidebar')]//button[@aria-label='Профиль']", 'the profile button');
    await pressIn(d, "//button[contains(@class,'settings-row') and .//span[normalize-space()='Выйти из аккаунта']]", 'the sign-out row');
    await pressIn(d, "//button[contains(@class,'primary-button') and normalize-space()='Выйти из аккаунта']", 'the sign-out button');
    await pressIn(d, "//button[normalize-space()='Войти']", 'the sign-in card');
    await element(d, 'input[type=email]', 'the sign-in form');
    window ??= xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n')[0];
    xdotool('windowfocus', '--sync', window);
    await typeInto('input[type=email]', service.demo.login);
    await typeInto('input[autocomplete=current-password]', service.demo.password);
    xdotool('key', 'Return');
    await element(d, 'nav.sidebar', 'the signed-in page', 'css selector', 30000);
  };
  // The two fields and Enter.
  step.keys = service.demo.login.length + service.demo.password.length + 1;
  return step;
}

async function churn(d, pid, kind, step) {
  const warmup = warmupOf(kind);
  log(`${kind}: warm-up of ${warmup}`);
  const started = Date.now();
  for (let i = 0; i < warmup; i++) await step();
  const samples = [];
  const take = async (done) => {
    await collectGarbage(d);
    const s = sample(pid, done);
    samples.push(s);
    log(
      `${kind} ${String(done).padStart(5)}: web ${s.webPssMiB.toFixed(1)} MiB PSS / ${s.webRssMiB.toFixed(1)} RSS, ` +
        `program ${s.uiPssMiB.toFixed(1)} / ${s.uiRssMiB.toFixed(1)} (X pool ${s.uiXPoolMiB.toFixed(1)}), ` +
        `web storage ${s.storageMiB.toFixed(2)} MiB`,
    );
  };
  await take(0);
  for (let done = 1; done <= count; done++) {
    await step();
    if (done % every === 0 || done === count) await take(done);
  }
  const per1000 = (key) => fitSlope(samples.map((s) => [s.done, s[key]])) * 1000;
  const slopes = {
    webPssMiB: per1000('webPssMiB'),
    webRssMiB: per1000('webRssMiB'),
    uiPssMiB: per1000('uiPssMiB'),
    uiRssMiB: per1000('uiRssMiB'),
    uiXPoolMiB: per1000('uiXPoolMiB'),
    storageMiB: per1000('storageMiB'),
  };
  const over = [];
  if (slopes.webRssMiB > BOUNDS.webMiB) over.push(`web process ${slopes.webRssMiB.toFixed(1)} > ${BOUNDS.webMiB}`);
  const uiOwn = slopes.uiRssMiB - slopes.uiXPoolMiB;
  const uiBound = BOUNDS.uiMiB + ((step.keys ?? 0) * KEY_RECORD_KIB * 1000) / 1024;
  if (uiOwn > uiBound) over.push(`program ${uiOwn.toFixed(1)} > ${uiBound.toFixed(1)}`);
  const storageTop = Math.max(...samples.map((s) => s.storageMiB));
  if (storageTop > BOUNDS.storageCapMiB) over.push(`web storage ${storageTop.toFixed(2)} MiB > ${BOUNDS.storageCapMiB}`);
  const minutes = (Date.now() - started) / 60000;
  console.log(
    `${kind}: ${count} after ${warmup} in ${minutes.toFixed(1)} min; MiB per 1,000: web process RSS ${slopes.webRssMiB.toFixed(1)} ` +
      `(PSS ${slopes.webPssMiB.toFixed(1)}), program RSS ${uiOwn.toFixed(1)} without the X pool ` +
      `(${slopes.uiRssMiB.toFixed(1)} with it, PSS ${slopes.uiPssMiB.toFixed(1)}), web storage ${slopes.storageMiB.toFixed(2)} ` +
      `(at most ${storageTop.toFixed(2)} MiB): ${over.length ? `OVER (${over.join('; ')})` : 'within bounds'}`,
  );
  return { kind, count, warmup, minutes, samples, slopes, over };
}

const session = await service.signInDemo();
const watcher = new Watcher();
await watcher.start();
const seen = watcher.registrations();
const d = await Driver.start();
const results = [];
let failed = false;
try {
  const tray = await watcher.item(seen);
  await pageReady(d);
  await signIn(d);
  const pid = programPidOf(d);
  if (!pid) throw new Error('the program is not running');
  log(`churn: ${count} of each of ${kinds.join(', ')}, program ${pid}`);
  for (const kind of kinds) {
    let step;
    if (kind === 'tray') step = trayKind(d, tray);
    else if (kind === 'tracks') step = await tracksKind(d);
    else if (kind === 'downloads') step = await downloadsKind(d, session.token);
    else step = signKind(d, pid);
    results.push(await churn(d, pid, kind, step));
    // The kinds after it measure without playback.
    if (kind === 'tracks') await pressIn(d, "//footer[contains(@class,'player-bar')]//button[@aria-label='Пауза']", 'the pause button');
  }
} catch (e) {
  failed = true;
  console.error(`churn: ${e.stack || e}`);
} finally {
  await d.quit();
  watcher.stop();
}

if (outFile && results.length) {
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, JSON.stringify({ count, bounds: BOUNDS, results }, null, 1));
}
if (results.some((r) => r.over.length)) failed = true;
process.exit(failed ? 1 : 0);
