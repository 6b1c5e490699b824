// What the benches that drive the real program's page share.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { repo } from '../../e2e/lib/driver.mjs';
import * as service from '../../e2e/lib/service.mjs';

// A bench that needs the stand-in service runs itself again under one.
export function underService(benchUrl) {
  if (service.available) return;
  const r = spawnSync(path.join(repo, 'scripts/with-service'), [process.execPath, fileURLToPath(benchUrl)], {
    stdio: 'inherit',
  });
  process.exit(r.status ?? 1);
}

// Runs an async script body in the page (after `prelude`, with `args`) and waits
// for its answer, however long a loaded machine makes it (WebDriver's own
// script timeout is 30 s).
export async function inPage(d, body, args = [], prelude = '') {
  await d.execute(
    `const args = arguments[0];
     window.__benchRun = null;
     (async () => { ${prelude} ${body} })().then(
       (v) => (window.__benchRun = { ok: true, v }),
       (e) => (window.__benchRun = { ok: false, e: String((e && e.message) || e) }),
     );`,
    [args],
  );
  const r = await d.waitFor(() => d.execute('return window.__benchRun'), { timeout: 600000, interval: 200, what: 'the page' });
  if (!r.ok) throw new Error(r.e);
  return r.v;
}
