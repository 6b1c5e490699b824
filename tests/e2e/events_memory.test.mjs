// Native events in the real program: each reaches the page whole, and handing
// them over leaves nothing behind in the program, however many there are.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { collect, invoke, pageReady, programPidOf } from './lib/page.mjs';

const dataFolder = () =>
  path.join(process.env.XDG_DATA_HOME || path.join(process.env.HOME, '.local/share'), 'ru.t7wen.zvk.desktop');
const rssMiB = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

// A text that must reach the page as it is: quotes, a backslash, line
// separators, a closing script tag, Cyrillic.
const ODD = 'кавычки " \\ \u2028 \u2029 </script> \n конец';

describe('native events', () => {
  let d;
  let events;

  before(async () => {
    // Three hundred ended jobs: every downloads event carries them, about 90 KB.
    const jobs = Array.from({ length: 300 }, (_, i) => ({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      track: { id: `t${i}`, title: `Песня ${i} `.repeat(20), artist: 'Исполнитель' },
      status: 'cancelled',
      progress: 0.0,
      bytes: 0,
      error: i === 0 ? ODD : 'Загрузка отменена',
    }));
    fs.mkdirSync(dataFolder(), { recursive: true });
    fs.writeFileSync(path.join(dataFolder(), 'downloads.json'), JSON.stringify({ tracks: [], jobs }));
    d = await Driver.start();
    await pageReady(d);
    events = await collect(d, 'zvk:downloads');
  });
  after(async () => {
    await d?.quit();
    fs.rmSync(path.join(dataFolder(), 'downloads.json'), { force: true });
  });

  // Each cancel of an unknown id sends the whole downloads state, as fast as
  // the event pacing lets it go (about 1 MiB a second).
  const cancelFor = (ms) =>
    d.run(
      `const end = Date.now() + args[0];
       let n = 0;
       while (Date.now() < end) { await window.__ZVK__.invoke('downloads_cancel', { id: 'none' }); n++; }
       return n;`,
      [ms],
    );

  it('hands the page each event whole and keeps none of them', async (t) => {
    const pid = programPidOf(d);
    assert.ok(pid, 'the program runs');
    await cancelFor(5000);
    const start = rssMiB(pid);
    const before = (await events()).length;
    // In steps the driver's script time-out allows.
    for (let i = 0; i < 4; i++) await cancelFor(10000);
    const grown = rssMiB(pid) - start;
    const seen = await events();
    const sent = seen.length - before;
    t.diagnostic(`${sent} events, the program grew by ${grown.toFixed(1)} MiB`);
    // About 40 MiB of events went to the page.
    assert.ok(sent >= 200, `${sent} events`);
    const last = seen.at(-1);
    assert.equal(last.jobs.length, 300);
    assert.equal(last.jobs[0].error, ODD);
    assert.equal(last.jobs[299].track.title, 'Песня 299 '.repeat(20));
    assert.ok(grown < 10, `the program grew by ${grown.toFixed(1)} MiB over ${sent} events`);
  });
});
