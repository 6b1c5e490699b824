// A soak of the real program: playback of a looped playlist with a crossfade
// at every track change and three downloads at a time, for MINUTES minutes
// after a warm-up of quick skips.
// Each minute it samples the total PSS, the anonymous memory and the open
// file descriptors of the program and of its web processes; at the end it
// prints the first and last ten minutes' averages and the slopes, and fails
// when any of them grows.
// Usage (scripts/endure soak does this):
//   scripts/test-env scripts/with-service node tests/endure/soak.mjs [MINUTES] [--out FILE]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Driver } from '../e2e/lib/driver.mjs';
import { assetChunk, byText, collectGarbage, element, fixtureCatalog, invoke, pageReady, programPidOf, signIn } from '../e2e/lib/page.mjs';
import * as service from '../e2e/lib/service.mjs';
import { describeSeries, processTree, sampleTree } from '../e2e/lib/procs.mjs';

const args = process.argv.slice(2);
const minutes = Number(args.find((a) => /^\d+(\.\d+)?$/.test(a)) ?? 60);
const outIndex = args.indexOf('--out');
const outFile = outIndex >= 0 ? args[outIndex + 1] : null;
const PLAYLIST = 'Вечерний плейлист';
// ZVK_SOAK_PARTS=playback or =downloads runs one load alone, to tell which one
// a growth comes with.
const parts = (process.env.ZVK_SOAK_PARTS || 'playback,downloads').split(',');
// The web process's memory rises over the first few hundred track changes as
// its caches fill, then holds (about 350 changes, an hour and a half of
// crossfades): the measured time starts after that many quick skips.
// ZVK_SOAK_WARMUP=0 measures from the first track.
const warmupChanges = Number(process.env.ZVK_SOAK_WARMUP ?? 400);
const SKIP_EVERY_MS = 3000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const musicFolder = path.join(process.env.XDG_DATA_HOME || path.join(process.env.HOME, '.local/share'), 'ru.t7wen.zvk.desktop', 'music');
const musicFiles = () => (fs.existsSync(musicFolder) ? fs.readdirSync(musicFolder).length : 0);
const log = (line) => console.log(`${new Date().toISOString().slice(11, 19)} ${line}`);

if (!service.available) {
  console.error('soak: needs the stand-in service (run through scripts/endure soak)');
  process.exit(2);
}

// Tracks the program downloads: the forms it stores (not DRM, MPEG-TS or
// encrypted HLS), without the long playlist's copies.
const DOWNLOADABLE = ['mp3', 'm4a', 'ogg', 'flac', 'hls-fmp4', 'hls-mp3'];
async function downloadPool(token) {
  const { tracks } = await fixtureCatalog();
  const pool = [];
  for (const t of tracks.filter((x) => DOWNLOADABLE.includes(x.form) && !x.key.startsWith('dz-m'))) {
    pool.push(await service.api(`/tracks/${t.uuid}`, { token }));
  }
  return pool;
}

// The crossfade switch of the settings page, turned on as a listener does.
async function enableCrossfade(d) {
  await d.click(await element(d, 'nav.sidebar button[aria-label="Профиль"]', 'the profile button'));
  await element(d, byText('h1', 'Профиль'), 'the settings page', 'xpath');
  const name = 'Плавный переход';
  const toggle = await element(d, `input[aria-label="${name}"]`, 'the crossfade switch');
  await d.execute(`document.querySelector('input[aria-label="${name}"]').scrollIntoView({ block: 'center', behavior: 'instant' })`);
  if (!(await d.execute(`return document.querySelector('input[aria-label="${name}"]').checked`))) await d.click(toggle);
  await d.waitFor(() => d.execute(`return document.querySelector('input[aria-label="${name}"]').checked`), { what: 'crossfade on' });
}

// Watches, in the page, track changes and media elements that sound at once
// (two decks playing together are a crossfade).
async function watchPlayback(d) {
  await d.run(
    `const store = await import(args[0]);
     window.__soakPlayer = (await import(args[1])).startPlayer();
     store.updateSettings({ repeat: 'all', shuffle: false });
     window.__soak = { changes: 0, overlaps: 0, overlapping: false, position: 0, key: null, log: [], warnings: [] };
     // The player's own reports of tracks it restarted or left.
     const warn = console.warn;
     console.warn = function (...a) {
       if (a[0] === '[Playback]') window.__soak.warnings.push([window.__soak.changes, String(a[1]).slice(0, 200)]);
       return warn.apply(this, a);
     };
     // Weakly held: the watcher must not keep the elements the engine let go of.
     const seen = new WeakSet();
     let decks = [];
     const play = HTMLMediaElement.prototype.play;
     HTMLMediaElement.prototype.play = function (...a) {
       if (!seen.has(this)) {
         seen.add(this);
         decks.push(new WeakRef(this));
       }
       return play.apply(this, a);
     };
     store.appStore.subscribe((s, p) => {
       if (s.activeKey !== p.activeKey) {
         window.__soak.changes++;
         window.__soak.log.push([s.activeKey, window.__soak.overlaps, p.position, p.duration]);
       }
       window.__soak.position = s.position;
       window.__soak.playing = s.playing;
       window.__soak.key = s.activeKey;
     });
     setInterval(() => {
       decks = decks.filter((r) => r.deref() !== undefined);
       const sounding = decks.map((r) => r.deref()).filter((m) => m && !m.paused && !m.ended).length;
       if (sounding >= 2 && !window.__soak.overlapping) window.__soak.overlaps++;
       window.__soak.overlapping = sounding >= 2;
     }, 200);
     return true;`,
    [assetChunk('store'), assetChunk('profile')],
  );
}

// The sound server's playback streams: each sounding or paused media element
// holds one.
function soundStreams() {
  try {
    return execFileSync('pactl', ['list', 'short', 'sink-inputs'], { encoding: 'utf8' }).split('\n').filter(Boolean).length;
  } catch {
    return null;
  }
}

// What the engine and its elements hold when playback stands still.
function stallState(d) {
  return d.execute(
    `const s = window.__soak;
     const st = window.__soakPlayer.engineState();
     const media = (m) => ({
       src: String(m.currentSrc || m.getAttribute('src') || '').slice(0, 120),
       readyState: m.readyState, networkState: m.networkState, paused: m.paused, ended: m.ended, seeking: m.seeking,
       time: m.currentTime, duration: m.duration, volume: m.volume,
       error: m.error ? [m.error.code, m.error.message] : null,
       buffered: Array.from({ length: m.buffered.length }, (_, i) => [m.buffered.start(i), m.buffered.end(i)]),
     });
     const decks = st.decks.map((k) => ({
       id: k.id, current: k === st.current, outgoing: k === st.outgoing, key: k.key, revision: k.revision,
       track: k.track ? [k.track.id, k.track.title, String(k.track.streamUrl).slice(0, 100)] : null,
       loaded: k.loaded, wantPlay: k.wantPlay, played: k.played, idleReady: k.idleReady, announced: k.announced,
       error: k.error, hls: !!k.hls, stallTimer: k.timeout !== null, media: media(k.media),
     }));
     const cf = st.crossfade;
     return { key: s.key, position: s.position, playing: s.playing, decks,
       crossfade: cf && { incoming: cf.incoming.id, outgoing: cf.outgoing?.id ?? null, started: cf.started, duration: cf.duration },
       armed: st.crossfadeArmed, done: st.crossfadeDone };`,
  );
}

// Skips to the next track with the player bar's button until `changes` tracks
// have started; a track change the button starts is not a crossfade.
async function warmUp(d, changes) {
  const start = Date.now();
  const next = "//footer[contains(@class,'player-bar')]//button[@aria-label='Следующий трек']";
  for (;;) {
    const done = await d.execute('return window.__soak.changes');
    if (done >= changes) break;
    await d.click(await element(d, next, 'the next-track button', 'xpath'));
    await sleep(SKIP_EVERY_MS);
  }
  log(`warm-up: ${changes} track changes in ${((Date.now() - start) / 60000).toFixed(1)} min`);
}

async function startPlaylist(d) {
  const { tracks } = await fixtureCatalog();
  const first = tracks.find((t) => t.key === 'so-02');
  await d.click(await element(d, `//nav[contains(@class,'sidebar')]//button[@title='${PLAYLIST}']`, 'the playlist in the sidebar', 'xpath'));
  await d.click(await element(d, `//button[@aria-label='Воспроизвести ${first.title}']`, 'the playlist rows', 'xpath'));
  await d.waitFor(() => d.execute('return window.__soak.position > 1'), { what: 'playback', timeout: 40000 });
}

// Keeps three downloads going: when none runs, the tracks of the last round are
// removed and three more are added.
function downloadLoop(d, pool) {
  let next = 0;
  let rounds = 0;
  let stopped = false;
  let failure = null;
  const done = (async () => {
    while (!stopped) {
      try {
        const jobs = await invoke(d, 'downloads_jobs');
        const active = jobs.filter((j) => j.status === 'queued' || j.status === 'downloading');
        const failed = jobs.filter((j) => j.status === 'failed');
        if (failed.length) throw new Error(`download failed: ${failed.map((j) => j.error).join('; ')}`);
        if (active.length === 0) {
          for (const t of await invoke(d, 'downloads_list')) await invoke(d, 'downloads_remove', { id: t.localId });
          for (let i = 0; i < 3; i++) await invoke(d, 'downloads_add', { track: pool[next++ % pool.length] });
          rounds++;
        }
      } catch (e) {
        failure = e;
        return;
      }
      await sleep(1000);
    }
  })();
  return {
    rounds: () => rounds,
    failure: () => failure,
    stop: async () => {
      stopped = true;
      await done;
    },
  };
}

const session = await service.signInDemo();
const pool = await downloadPool(session.token);
const d = await Driver.start();
// ZVK_SOAK_LOG=FILE keeps the program's and its web processes' messages.
if (process.env.ZVK_SOAK_LOG) d.proc.stderr.on('data', (chunk) => fs.appendFileSync(process.env.ZVK_SOAK_LOG, chunk));
const samples = [];
const stalls = [];
let failed = false;
try {
  await pageReady(d);
  await signIn(d);
  const pid = programPidOf(d);
  if (!pid) throw new Error('the program is not running');
  // ZVK_SOAK_CROSSFADE=0 plays each track to its end without a fade.
  if (process.env.ZVK_SOAK_CROSSFADE !== '0') await enableCrossfade(d);
  await watchPlayback(d);
  if (parts.includes('playback')) await startPlaylist(d);
  const downloads = parts.includes('downloads') ? downloadLoop(d, pool) : { rounds: () => 0, failure: () => null, stop: async () => {} };
  if (parts.includes('playback') && warmupChanges > 0) await warmUp(d, warmupChanges);
  // The measured time counts its own track changes, crossfades and downloads.
  const base = { ...(await d.execute('return window.__soak')), rounds: downloads.rounds() };
  log(`soak: ${minutes} min, program ${pid}, ${pool.length} tracks to download, ${base.warnings.length} player reports so far`);
  const start = Date.now();
  let lastChanges = 0;
  let reported = base.warnings.length;
  for (let minute = 1; minute <= minutes; minute++) {
    await sleep(Math.max(0, start + minute * 60000 - Date.now()));
    if (downloads.failure()) throw downloads.failure();
    const tree = processTree(pid);
    const sample = sampleTree(tree);
    const seen = await d.execute('return { ...window.__soak, nodes: document.getElementsByTagName("*").length }');
    const playback = { ...seen, changes: seen.changes - base.changes, overlaps: seen.overlaps - base.overlaps };
    for (const [at, text] of seen.warnings.slice(reported)) log(`min ${minute}: the player at change ${at}: ${text}`);
    reported = seen.warnings.length;
    const files = musicFiles();
    const streams = soundStreams();
    const downloaded = (downloads.rounds() - base.rounds) * 3;
    // ZVK_SOAK_COLLECT=1 also samples after making the page's engine collect,
    // which tells memory still held from garbage not yet collected.
    if (process.env.ZVK_SOAK_COLLECT) {
      await collectGarbage(d);
      const after = sampleTree(tree);
      sample.collected = { pssMiB: after.pssMiB, anonMiB: after.anonMiB, processes: after.processes.map((p) => ({ name: p.name, anonMiB: p.anonMiB })) };
      log(`min ${String(minute).padStart(3)}: after a collection pss ${after.pssMiB.toFixed(1)} MiB, anon ${after.anonMiB.toFixed(1)} MiB ` +
        `(${after.processes.map((p) => `${p.name} ${p.anonMiB.toFixed(0)}`).join(', ')})`);
    }
    samples.push({ minute, ...sample, files, streams, nodes: playback.nodes, changes: playback.changes, overlaps: playback.overlaps, downloads: downloaded });
    log(
      `min ${String(minute).padStart(3)}: pss ${sample.pssMiB.toFixed(1)} MiB, anon ${sample.anonMiB.toFixed(1)} MiB, fds ${sample.fds} ` +
        `(${sample.processes.map((p) => `${p.name} ${p.pssMiB.toFixed(0)}/${p.anonMiB.toFixed(0)}/${p.fds}`).join(', ')}), ` +
        `track changes ${playback.changes}, crossfades ${playback.overlaps}, downloads ${downloaded}, ` +
        `music files ${files}, page elements ${playback.nodes}, sound streams ${streams}`,
    );
    // A minute without a track change is a stall: noted with what the page
    // shows, and the sampling goes on.
    if (parts.includes('playback') && playback.changes === lastChanges) {
      const shown = await stallState(d);
      stalls.push({ minute, ...shown });
      log(`min ${minute}: no track change (${JSON.stringify(shown)})`);
    }
    // Three downloads' audio and artwork at most, with the round before being removed.
    if (files > 12) throw new Error(`the music folder keeps ${files} files`);
    lastChanges = playback.changes;
  }
  await downloads.stop();
  if (downloads.failure()) throw downloads.failure();
  if (process.env.ZVK_SOAK_TRACE) {
    console.log(JSON.stringify((await d.execute('return window.__soak')).log));
    console.log(JSON.stringify(await stallState(d)));
  }
} catch (e) {
  failed = true;
  console.error(`soak: ${e.stack || e}`);
} finally {
  await d.quit();
}

if (samples.length) {
  const summary = describeSeries(samples);
  const last = samples.at(-1);
  console.log(`samples: ${samples.length}; track changes ${last.changes}, crossfades seen ${last.overlaps}, downloads ${last.downloads}`);
  for (const line of summary.lines) console.log(line);
  if (outFile) {
    fs.mkdirSync(path.dirname(outFile), { recursive: true });
    fs.writeFileSync(outFile, JSON.stringify({ minutes, samples, stalls, summary }, null, 1));
  }
  if (!summary.flat) {
    console.error('soak: memory or file descriptors grew');
    failed = true;
  }
  // Not every change can fade: the engine switches plainly when the next deck
  // is not ready in time. Most must, or the soak did not test crossfades.
  if (stalls.length) {
    console.error(`soak: playback stalled in minutes ${stalls.map((x) => x.minute).join(', ')}`);
    failed = true;
  }
  if (parts.includes('playback') && process.env.ZVK_SOAK_CROSSFADE !== '0' && last.overlaps < (last.changes - 1) * 0.6) {
    console.error(`soak: ${last.changes} track changes but only ${last.overlaps} crossfades`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
