// The library view with 10,000 liked tracks in the real program, each figure against
// the same view at 100: first paint, a filter keystroke to the repainted rows, and the
// longest frame while scrolling the whole list. Runs itself under the stand-in service.
import { Driver } from '../e2e/lib/driver.mjs';
import { assetChunk, pageReady, signIn } from '../e2e/lib/page.mjs';
import * as service from '../e2e/lib/service.mjs';
import { inPage as inPageWith, underService } from './lib/page.mjs';
import { median } from './lib/peers.mjs';
import { row } from './lib/rows.mjs';

underService(import.meta.url);

const SMALL = 100;
const LARGE = 10_000;
const runs = Number(process.env.ZVK_BENCH_RUNS || 5);
const KEYS = ['h', 'ha', 'har', 'harb', 'harbo', 'harbor', 'harbor 0', 'harbor 00', 'harbor 004'];

// In-page helpers, sent with every script: the nav buttons, a frame that has been
// painted (the next animation frame, then the task after it), the shown row count.
const HELPERS = `
  const nav = (label) => document.querySelector('nav.sidebar button[aria-label="' + label + '"]');
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const until = async (test, what) => {
    const end = performance.now() + 60000;
    while (!test()) {
      if (performance.now() > end) throw new Error('timed out waiting for ' + what);
      await new Promise((r) => requestAnimationFrame(r));
    }
  };
  const table = () => document.querySelector('.library-view .track-table');
  const rowCount = () => Number(table()?.getAttribute('aria-rowcount') || 0) - 1;
`;

// An async script body in the page, with the helpers above.
const inPage = (d, body, args = []) => inPageWith(d, body, args, HELPERS);

async function sizeLibrary(d, count) {
  await service.control('/library', { method: 'POST', body: { email: service.demo.login, likedTracks: count } });
  await inPage(
    d,
    `const chunk = await import(args[0]);
     const layer = Object.values(chunk).find((v) => v && typeof v === 'object' && typeof v.startApp === 'function') ?? chunk;
     const store = await import(args[1]);
     // A load the start-up began before the list changed may land after ours: load again.
     for (let i = 0; store.appStore.getState().liked.length !== args[2]; i++) {
       if (i === 40) throw new Error('the library never held ' + args[2] + ' tracks');
       await layer.reloadLibrary();
       await new Promise((r) => setTimeout(r, 250));
     }
     store.setAppState({ librarySection: 'tracks' });
     return true;`,
    [assetChunk('profile'), assetChunk('store'), count],
  );
}

// Milliseconds from the click on "Моя музыка" to the first painted frame with rows.
async function firstPaint(d, count) {
  const times = [];
  for (let i = 0; i <= runs; i++) {
    const ms = await inPage(
      d,
      `nav('Главная').click();
       await until(() => !document.querySelector('.library-view'), 'the home view');
       await painted();
       const t0 = performance.now();
       nav('Моя музыка').click();
       await until(() => rowCount() >= args[0] && table().querySelector('.track-row[aria-rowindex="2"]'), 'the rows');
       await painted();
       return performance.now() - t0;`,
      [count],
    );
    if (i > 0) times.push(ms); // the first opening warms the code
  }
  return median(times);
}

// Each key typed into the filter (the field's own input event, as typing fires it) to
// the painted frame whose rows match; answers the slowest key of the median run.
async function keystrokes(d, count) {
  const worst = [];
  for (let i = 0; i < runs; i++) {
    const times = await inPage(
      d,
      `const field = document.querySelector('.library-view input[aria-label="Фильтр треков"]');
       const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       const type = (text) => { setValue.call(field, text); field.dispatchEvent(new Event('input', { bubbles: true })); };
       const store = (await import(args[1])).appStore;
       const all = [...store.getState().liked, ...store.getState().txt];
       const times = [];
       for (const text of args[0]) {
         const want = all.filter((t) => (t.artist + ' ' + t.title).toLowerCase().includes(text)).length;
         await painted();
         const t0 = performance.now();
         type(text);
         await until(() => rowCount() === want || (want === 0 && !table()), 'the rows for ' + text);
         await painted();
         times.push(performance.now() - t0);
       }
       type('');
       await until(() => rowCount() === all.length, 'the whole list again');
       return times;`,
      [KEYS, assetChunk('store')],
    );
    worst.push(Math.max(...times));
  }
  if (count === LARGE) console.log(`  keystroke figures at ${count}: ${worst.map((t) => t.toFixed(0)).join(', ')} ms`);
  return median(worst);
}

// The longest frame while the list is scrolled from top to bottom, 20 rows a frame.
// A short list is scrolled through again until it has given as many frames as the
// long one: the longest of 5 frames and the longest of 500 are not the same measure.
// The run goes on in the page; this side only looks in now and then.
const MIN_SCROLL_FRAMES = 500;
async function scrollFrames(d) {
  const maxes = [];
  for (let i = 0; i < 3; i++) {
    await d.execute(`
      const area = document.querySelector('.content');
      area.scrollTo({ top: 0, behavior: 'instant' });
      const step = 20 * 66;
      const deltas = [];
      let last = null;
      window.__scrollRun = null;
      const frame = (now) => {
        if (last !== null) deltas.push(now - last);
        last = now;
        const atEnd = area.scrollTop + area.clientHeight >= area.scrollHeight - 1;
        if (atEnd && deltas.length < ${MIN_SCROLL_FRAMES}) {
          area.scrollTo({ top: 0, behavior: 'instant' });
          requestAnimationFrame(frame);
          return;
        }
        if (atEnd) {
          const shown = document.querySelectorAll('.library-view .track-row[aria-rowindex]').length;
          area.scrollTo({ top: 0, behavior: 'instant' });
          window.__scrollRun = { max: Math.max(...deltas), frames: deltas.length, shown, deltas };
          return;
        }
        area.scrollTo({ top: area.scrollTop + step, behavior: 'instant' });
        requestAnimationFrame(frame);
      };
      // Two frames first, so the run starts from a settled page.
      requestAnimationFrame(() => requestAnimationFrame(frame));`);
    const r = await d.waitFor(() => d.execute('return window.__scrollRun'), {
      timeout: 300000,
      interval: 500,
      what: 'the scroll run',
    });
    maxes.push(r.max);
    if (i === 0) {
      const sorted = [...r.deltas].sort((a, b) => a - b);
      const p = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(0);
      console.log(`  ${r.frames} frames (p50 ${p(0.5)} ms, p95 ${p(0.95)} ms), ${r.shown} rows in the document at the end`);
    }
  }
  return median(maxes);
}

// The same page left alone for 120 frames: the longest frame the machine gives
// without any scrolling, to read the scroll figures against.
async function idleFrames(d) {
  return inPage(
    d,
    `const deltas = [];
     let last = null;
     await new Promise((done) => {
       const frame = (now) => {
         if (last !== null) deltas.push(now - last);
         last = now;
         if (deltas.length >= 120) return done();
         requestAnimationFrame(frame);
       };
       requestAnimationFrame(frame);
     });
     return Math.max(...deltas);`,
  );
}

// The queue panel with `count` entries (the liked tracks over and over): from a click
// on the queue button to the painted panel with its rows, and from "Следующий трек"
// with the panel open to the painted frame that marks the next entry. Medians.
async function queuePanel(d, count) {
  return inPage(
    d,
    `const store = await import(args[1]);
     const liked = store.appStore.getState().liked;
     const queue = Array.from({ length: args[0] }, (_, i) => ({ key: 'bench-' + i, track: liked[i % liked.length], source: 'server' }));
     const bar = (label) => document.querySelector('footer.player-bar button[aria-label="' + label + '"]');
     const marked = () => document.querySelector('aside.right-panel .queue-row.selected')?.getAttribute('aria-posinset');
     const opens = [];
     const changes = [];
     for (let i = 0; i <= args[2]; i++) {
       store.setAppState({ queue, activeKey: queue[i].key, panel: null });
       await until(() => !document.querySelector('aside.right-panel'), 'the panel closed');
       await painted();
       let t0 = performance.now();
       bar('Очередь воспроизведения').click();
       await until(() => marked() === String(i + 1), 'the queue rows');
       await painted();
       const open = performance.now() - t0;
       t0 = performance.now();
       bar('Следующий трек').click();
       await until(() => marked() === String(i + 2), 'the next entry marked');
       await painted();
       // The first round warms the code.
       if (i > 0) {
         opens.push(open);
         changes.push(performance.now() - t0);
       }
     }
     store.setAppState({ queue: [], activeKey: null, panel: null });
     const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
     return { open: median(opens), change: median(changes) };`,
    [count, assetChunk('store'), runs],
  );
}

const d = await Driver.start();
const figures = {};
try {
  await pageReady(d);
  await signIn(d);
  for (const count of [SMALL, LARGE]) {
    await sizeLibrary(d, count);
    const paint = await firstPaint(d, count);
    const key = await keystrokes(d, count);
    const frame = await scrollFrames(d);
    const idle = await idleFrames(d);
    const queue = await queuePanel(d, count);
    figures[count] = { paint, key, frame, queue };
    console.log(
      `  ${count} tracks: paint ${paint.toFixed(0)} ms, key ${key.toFixed(0)} ms, frame ${frame.toFixed(0)} ms` +
        ` (idle page's longest frame ${idle.toFixed(0)} ms); queue of ${count}: panel ${queue.open.toFixed(0)} ms,` +
        ` track change ${queue.change.toFixed(0)} ms`,
    );
  }
} finally {
  await service.control('/library', { method: 'POST', body: { email: service.demo.login, likedTracks: 8 } }).catch(() => {});
  await d.quit();
}

const ms = (v) => `${v.toFixed(0)} ms`;
const small = figures[SMALL];
const large = figures[LARGE];
const peerName = `itself at ${SMALL} tracks`;
row({ measure: `library view at ${LARGE} liked tracks: first paint (median of ${runs})`, ours: ms(large.paint),
  peerName, peer: ms(small.paint), ratio: large.paint / small.paint, goal: 3 });
row({ measure: `… filter keystroke → repaint, slowest key`, ours: ms(large.key),
  peerName, peer: ms(small.key), ratio: large.key / small.key, goalText: '≤ 100 ms', met: large.key <= 100 });
row({ measure: `… longest frame scrolling the whole list`, ours: ms(large.frame),
  peerName, peer: ms(small.frame), ratio: large.frame / small.frame, goal: 1.5 });
row({ measure: `queue panel, ${LARGE} entries: click → painted rows (median of ${runs})`, ours: ms(large.queue.open),
  peerName: `itself at ${SMALL}`, peer: ms(small.queue.open), ratio: large.queue.open / small.queue.open,
  goalText: '≤ 1000 ms', met: large.queue.open <= 1000 });
row({ measure: `… "Следующий трек" with the panel open → next entry marked`, ours: ms(large.queue.change),
  peerName: `itself at ${SMALL}`, peer: ms(small.queue.change), ratio: large.queue.change / small.queue.change,
  goalText: '≤ 100 ms', met: large.queue.change <= 100 });
