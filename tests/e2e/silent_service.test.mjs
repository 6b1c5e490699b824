// A service that takes connections and never answers (a captive portal, a dead proxy, a
// socket left half-open by sleep), in the real program: the start shows the kept library
// at once, and once the service answers again on the same port, while the silent
// connections are still open at its end, the page takes the live library by itself. And a
// service that refuses connections: a kept track that cannot load is told as such.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';
import { after, before, describe, it } from 'node:test';

import { Driver, freePort } from './lib/driver.mjs';
import { accountWithKeptLibrary, byText, element, forgetStored, invoke, likedShown, pageReady, reloadAs } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const OFFLINE_NOTICE = 'Нет связи с сервером. Показываем сохранённую библиотеку.';

// A port in front of the stand-in service. While silent it takes every connection, completes
// TLS with the service's own certificate, reads the request and never answers, keeping the
// connection open until the program drops it; once opened, new connections reach the service.
class Gate {
  silent = true;
  held = new Set();

  async start() {
    const target = new URL(service.origin);
    const tlsFolder = path.dirname(process.env.ZVK_CA_FILE);
    const identity = { cert: fs.readFileSync(path.join(tlsFolder, 'server.pem')), key: fs.readFileSync(path.join(tlsFolder, 'server.key')) };
    this.server = net.createServer((socket) => {
      socket.on('error', () => {});
      if (this.silent) {
        const secure = new tls.TLSSocket(socket, { isServer: true, ...identity });
        secure.on('error', () => {});
        this.held.add(secure);
        secure.on('close', () => this.held.delete(secure));
        secure.resume();
        return;
      }
      const upstream = net.connect(Number(target.port), target.hostname);
      upstream.on('error', () => socket.destroy());
      socket.on('close', () => upstream.destroy());
      socket.pipe(upstream).pipe(socket);
    });
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    const base = new URL(process.env.ZVK_API_BASE);
    base.port = String(this.server.address().port);
    this.apiBase = base.href.replace(/\/$/, '');
  }

  stop() {
    this.server?.close();
    for (const socket of this.held) socket.destroy();
  }
}

describe('a service that never answers', { skip: !service.available && 'needs the stand-in service' }, () => {
  const gate = new Gate();
  before(() => gate.start());
  after(() => gate.stop());

  it('the start shows the kept library with the notice; the live library follows once the service answers', async () => {
    const account = await accountWithKeptLibrary(3);
    await service.setLikedCount(account.email, 5);
    const d = await Driver.start({ env: { ZVK_API_BASE: gate.apiBase } });
    try {
      // Within the page's own request limit (30 s), with a busy machine's margin: the start
      // does not wait for the service.
      await d.waitFor(
        async () => (await likedShown(d))?.endsWith(' 3') && (await d.execute('return document.querySelector(".toast")?.textContent ?? null')) === OFFLINE_NOTICE,
        { what: 'the kept library and the no-connection notice', timeout: 25000, interval: 250 },
      );
      assert.ok(gate.held.size > 0, 'the page asked the silent port');
      await d.click(await d.find("nav.sidebar button[aria-label='Скачанное']"));
      await element(d, byText('h1', 'Скачанное'), 'the downloads view', 'xpath');

      // The service answers on the same port; the silent connections stay open at its end.
      gate.silent = false;
      await d.click(await d.find("nav.sidebar button[aria-label='Моя музыка']"));
      await d.waitFor(async () => (await likedShown(d))?.endsWith(' 5'), {
        what: 'the live library without a restart',
        timeout: 120000,
        interval: 500,
      });
      // The page let go of every connection the silent service held.
      await d.waitFor(() => gate.held.size === 0, { what: 'the silent connections dropped', timeout: 45000 });
    } finally {
      await forgetStored(d).catch(() => undefined);
      await invoke(d, 'session_token_set', { token: null }).catch(() => undefined);
      await d.quit();
    }
  });
});

describe('a service that refuses connections', () => {
  it('a kept track whose stream cannot load is told as a lost connection, after a retry', async () => {
    // Nothing listens on the port: the account check, the stream and its fresh link are refused.
    const apiBase = `https://127.0.0.1:${await freePort()}/api`;
    const user = { id: 'kept-user', username: 'kept', displayName: 'Слушатель', profileCompleted: true };
    const track = {
      id: '3f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b',
      sourceTrackId: 'kept-1',
      sourceProvider: 'soundcloud',
      artist: 'Исполнитель',
      title: 'Сохранённая',
      soundcloudUrl: null,
      streamUrl: apiBase.replace(/\/api$/, '/media/kept.mp3'),
      artworkUrl: null,
      durationMs: 20000,
    };
    const d = await Driver.start({ env: { ZVK_API_BASE: apiBase } });
    try {
      await pageReady(d);
      await invoke(d, 'kept_set', { key: `library.${user.id}`, value: { liked: [track], txt: [], playlists: [] } });
      await reloadAs(d, { token: 'kept-token', user });
      await d.click(await element(d, `//button[@aria-label='Воспроизвести ${track.title}']`, 'the kept track', 'xpath', 30000));
      const toast = await d.waitFor(
        async () => {
          const text = await d.execute('return document.querySelector(".toast")?.textContent ?? null');
          return text?.startsWith(`«${track.title}»`) ? text : null;
        },
        { what: 'the failure told', timeout: 30000 },
      );
      // The refused play alone reads as an unsupported stream; the lost connection is what the
      // retry's request for a fresh link finds.
      assert.match(toast, /^«Сохранённая»: Не удалось загрузить трек: проверьте подключение к интернету\. Дальше в очереди нет доступных треков/);
    } finally {
      await forgetStored(d).catch(() => undefined);
      await invoke(d, 'session_token_set', { token: null }).catch(() => undefined);
      await d.quit();
    }
  });
});
