// The settings page in the real program: the launch-at-sign-in switch and the
// Discord presence, with a Discord IPC peer of the test's own on a Unix socket.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import os from 'node:os';

import { discordPeer, discordStatusText as statusText, openDiscord } from './lib/discord.mjs';
import { Driver } from './lib/driver.mjs';
import { assetChunk, element, invoke, openSettings, pageReady, reloadAs } from './lib/page.mjs';
import * as service from './lib/service.mjs';

// The default build has no Discord application id; the test build takes one
// from ZVK_TEST_DISCORD_APP_ID.
const APPLICATION_ID = '1000000000000000001';

const checked = (d, label) => d.execute(`return document.querySelector('input[aria-label="${label}"]')?.checked ?? null`);

describe('settings in the real program', { skip: !service.available && 'needs the stand-in service' }, () => {
  const folder = () => path.join(process.env.XDG_CONFIG_HOME || path.join(process.env.HOME, '.config'), 'autostart');
  const entries = () => (fs.existsSync(folder()) ? fs.readdirSync(folder()).filter((f) => f.endsWith('.desktop')) : []);
  after(() => {
    for (const f of entries()) fs.rmSync(path.join(folder(), f));
  });

  it('the autostart switch writes and removes the autostart entry', async () => {
    const d = await Driver.start();
    try {
      await pageReady(d);
      assert.equal(await invoke(d, 'autostart_set', { enabled: false }), null);
      await openSettings(d);
      const toggle = await element(d, 'input[aria-label="Автозапуск"]', 'the autostart switch');
      assert.equal(await checked(d, 'Автозапуск'), false);
      // Low on the page: scrolled to the middle at once (the content scrolls smoothly), as a listener would.
      await d.execute(`document.querySelector('input[aria-label="Автозапуск"]').scrollIntoView({ block: 'center', behavior: 'instant' })`);
      await d.click(toggle);
      await d.waitFor(async () => entries().length === 1 && (await checked(d, 'Автозапуск')), { what: 'the autostart entry' });
      const text = fs.readFileSync(path.join(folder(), entries()[0]), 'utf8');
      assert.match(text, /--minimized/);
      await d.click(toggle);
      await d.waitFor(async () => entries().length === 0 && (await checked(d, 'Автозапуск')) === false, {
        what: 'the autostart entry removed',
      });
    } finally {
      await d.quit();
    }
  });

  it('without an application id the Discord settings say so plainly', async () => {
    const d = await Driver.start();
    try {
      await pageReady(d);
      await openSettings(d);
      const toggle = await openDiscord(d);
      assert.equal(await statusText(d), 'Выключено');
      await d.click(toggle);
      await d.waitFor(async () => (await statusText(d)) === 'Не настроен идентификатор приложения Discord', {
        what: 'the unconfigured text',
      });
      assert.equal(await invoke(d, 'discord_status'), 'unconfigured');
      await d.click(toggle);
      await d.waitFor(async () => (await statusText(d)) === 'Выключено', { what: 'the switch off' });
    } finally {
      await d.quit();
    }
  });
});

describe('Discord presence in the real program', {
  skip: !service.available && 'needs the stand-in service',
}, () => {
  let runtime;
  let peer;
  before(async () => {
    // The program looks for the Discord client's socket in its runtime folder.
    runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-discord-'));
    peer = await discordPeer(path.join(runtime, 'discord-ipc-0'));
  });
  after(async () => {
    await peer?.close();
    fs.rmSync(runtime, { recursive: true, force: true });
  });

  it('the status follows the peer; playback sends one presence stamped now − position; pausing follows the mode', async () => {
    const d = await Driver.start({ env: { XDG_RUNTIME_DIR: runtime, ZVK_TEST_DISCORD_APP_ID: APPLICATION_ID } });
    try {
      await pageReady(d);
      // The demo listener's library: an earlier test of the run may have left
      // another listener signed in.
      await reloadAs(d, await service.signInDemo());
      await openSettings(d);
      const toggle = await openDiscord(d);
      await d.click(toggle);
      await d.waitFor(async () => (await statusText(d)) === 'Подключено к Discord', { what: 'the connected text', timeout: 20000 });
      assert.equal(peer.handshakes()[0].body.client_id, APPLICATION_ID);
      await d.execute(`document.querySelector('select[aria-label="Поведение на паузе"]').value = 'hide';
        document.querySelector('select[aria-label="Поведение на паузе"]').dispatchEvent(new Event('change', { bubbles: true }));`);
      await d.execute(`document.querySelector('dialog.settings-dialog')?.close()`);

      await d.click(await element(d, 'nav.sidebar button[aria-label="Моя музыка"], nav.sidebar button[title="Моя музыка"]', 'the library'));
      const before = peer.activities().length;
      await d.click(await element(d, `//button[starts-with(@aria-label,'Воспроизвести ')]`, 'a track row', 'xpath', 30000));
      const playing = await d.waitFor(
        () => peer.activities().slice(before).find((f) => f.body.args.activity?.timestamps) ?? null,
        { what: 'a presence with time stamps', timeout: 30000 },
      );
      // The page's clock minus the player's position is where Discord's bar starts.
      const expected = await d.run(
        `const { appStore } = await import(args[0]);
         const s = appStore.getState();
         return s.playing ? Date.now() - s.position * 1000 : null;`,
        [assetChunk('store')],
      );
      assert.ok(expected !== null, 'the track plays');
      const start = playing.body.args.activity.timestamps.start;
      // The page's position moves on in steps, later on a busy machine: two seconds is its margin.
      assert.ok(Math.abs(start - expected) <= 2000, `start ${start} is now − position (${Math.round(expected)}) within 2 s`);
      assert.ok(playing.at - playing.body.args.activity.timestamps.start >= 0);
      // Playing on sends nothing new.
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal(peer.activities().slice(before).filter((f) => f.body.args.activity !== null).length, 1);

      await d.click(await element(d, 'footer.player-bar button[aria-label="Пауза"]', 'the pause button'));
      await d.waitFor(() => peer.activities().at(-1).body.args.activity === null, { what: 'the presence cleared on pause', timeout: 10000 });
    } finally {
      await d.quit();
    }
  });
});
