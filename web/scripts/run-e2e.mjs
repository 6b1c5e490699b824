// Runs the browser end-to-end tests: under scripts/with-service (which starts the
// stand-in service and exports ZVK_API_BASE and friends), against the built page.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = dirname(dirname(fileURLToPath(import.meta.url)));
const repo = dirname(web);

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { stdio: 'inherit', ...opts });
  if (r.error) throw r.error;
  return r.status ?? 1;
}

if (!process.env.ZVK_SERVICE_ORIGIN) {
  const withService = join(repo, 'scripts', 'with-service');
  if (!existsSync(withService)) {
    console.error('run-e2e: scripts/with-service is missing; the stand-in service is needed');
    process.exit(1);
  }
  if (!existsSync(join(web, 'dist', 'index.html'))) {
    const status = run('npm', ['run', '--silent', 'build'], { cwd: web });
    if (status !== 0) process.exit(status);
  }
  process.exit(run(withService, [process.execPath, fileURLToPath(import.meta.url)], { cwd: repo }));
}

process.exit(
  run(process.execPath, ['--test', '--test-concurrency=1', join(web, 'tests', 'e2e')], {
    cwd: web,
  }),
);
