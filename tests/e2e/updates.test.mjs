// Self-update in the real program, run from a copy of its own, against the
// stand-in's update endpoint with packages signed by the minisign tool: a
// package whose program cannot start leaves the old program in place and
// running; a kill during the download leaves a partial package that the next
// start removes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, program } from './lib/driver.mjs';
import { invoke, pageReady } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const release = (version) => `product:ru.t7wen.zvk.desktop version:${version} target:linux-x86_64`;

// The same program asking for a loader this machine lacks: it can never start.
function withMissingLoader(elf) {
  const out = Buffer.from(elf);
  const phoff = Number(out.readBigUInt64LE(0x20));
  const phentsize = out.readUInt16LE(0x36);
  for (let i = 0; i < out.readUInt16LE(0x38); i++) {
    const at = phoff + i * phentsize;
    if (out.readUInt32LE(at) !== 3) continue; // PT_INTERP
    const end = Number(out.readBigUInt64LE(at + 8)) + Number(out.readBigUInt64LE(at + 32));
    out[end - 2] = 'X'.charCodeAt(0); // the last letter before the closing NUL
  }
  return out;
}

describe('self-update', () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-updates-'));
  const bin = path.join(root, 'bin');
  const installed = path.join(bin, 'zvk-testing');
  const pidFile = path.join(root, 'pid');
  const wrapper = path.join(root, 'zvk');
  const original = fs.readFileSync(program);
  let pubkey;

  // Offers `bytes` as release 2.0.1, signed as that release for this machine.
  async function offer(bytes, extra = {}) {
    const pkg = path.join(root, 'zvk-2.0.1');
    fs.writeFileSync(pkg, bytes);
    execFileSync('minisign', ['-S', '-s', path.join(root, 'key.sec'), '-m', pkg, '-t', release('2.0.1')], {
      stdio: 'ignore',
    });
    await service.control('/update', {
      method: 'POST',
      body: { version: '2.0.1', packagePath: pkg, signaturePath: `${pkg}.minisig`, ...extra },
    });
  }

  const start = () => Driver.start({ binary: wrapper, env: { ZVK_TEST_UPDATE_PUBKEY: pubkey } });
  // Alive, and not a zombie waiting for its parent.
  const running = (pid) => {
    try {
      return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
    } catch {
      return false;
    }
  };

  // Each test starts from the program as built, alone in its folder.
  const install = () => {
    fs.rmSync(bin, { recursive: true, force: true });
    fs.mkdirSync(bin);
    fs.copyFileSync(program, installed);
    fs.chmodSync(installed, 0o755);
  };

  before(() => {
    // The program runs from the copy, under its own pid.
    fs.writeFileSync(
      wrapper,
      `#!/bin/bash\necho $$ > ${JSON.stringify(pidFile)}\nexec ${JSON.stringify(installed)} "$@"\n`,
      {
        mode: 0o755,
      },
    );
    execFileSync('minisign', ['-G', '-W', '-p', path.join(root, 'key.pub'), '-s', path.join(root, 'key.sec')], {
      stdio: 'ignore',
    });
    pubkey = fs.readFileSync(path.join(root, 'key.pub')).toString('base64');
  });

  after(async () => {
    await service.control('/update', { method: 'DELETE' });
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('a package whose program cannot start leaves the old program in place and running', async () => {
    install();
    await offer(withMissingLoader(original));
    const d = await start();
    try {
      await pageReady(d);
      const pid = Number(fs.readFileSync(pidFile, 'utf8'));
      assert.equal(await invoke(d, 'update_check'), '2.0.1');
      const outcome = await d.run(`try { return { ok: true, value: await window.__ZVK__.invoke('update_install') }; }
                                   catch (e) { return { ok: false, error: String((e && e.message) || e) }; }`);
      assert.equal(outcome.ok, false, JSON.stringify(outcome));
      assert.match(outcome.error, /^the new program cannot be started: /);
      // The old program stays on disk, alone, and keeps running with its window.
      assert.ok(fs.readFileSync(installed).equals(original), 'the installed program is unchanged');
      assert.deepEqual(fs.readdirSync(bin), ['zvk-testing']);
      assert.ok(running(pid), 'the program still runs');
      assert.equal(await d.title(), 'ZVK — музыка рядом');
      assert.equal(
        await d.execute('return !!document.querySelector(".titlebar") && document.visibilityState'),
        'visible',
      );
      assert.equal(await invoke(d, 'app_version'), '2.0.0');
    } finally {
      await d.quit();
    }
  });

  it('a kill during the download leaves a partial package that the next start removes', async () => {
    install();
    await offer(original, { trickle: { bytes: 4096, everyMs: 100 } });
    const partial = () => fs.readdirSync(bin).filter((name) => /^\.zvk-testing\.update-[A-Za-z0-9]{6}$/.test(name));
    const first = await start();
    try {
      await pageReady(first);
      await first.execute('window.__ZVK__.invoke("update_install").catch(() => {}); return true');
      await first.waitFor(() => partial().some((name) => fs.statSync(path.join(bin, name)).size > 0), {
        what: 'the package downloading',
        timeout: 30000,
      });
      const pid = Number(fs.readFileSync(pidFile, 'utf8'));
      process.kill(pid, 'SIGKILL');
      await first.waitFor(() => !running(pid), { what: 'the program gone' });
    } finally {
      await first.quit();
    }
    assert.equal(partial().length, 1, 'the kill left its partial package');
    await service.control('/update', { method: 'DELETE' });

    const next = await start();
    try {
      await pageReady(next);
      await next.waitFor(() => partial().length === 0, { what: 'the partial package removed' });
      assert.deepEqual(fs.readdirSync(bin), ['zvk-testing']);
      assert.ok(fs.readFileSync(installed).equals(original), 'the installed program is unchanged');
    } finally {
      await next.quit();
    }
  });
});
