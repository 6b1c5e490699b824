// A service that answers the liked list in a shape the page cannot use, in the real program:
// the library shown and kept stays as it was, the listener is told, and the next start
// without the service shows the same library. An entry that does not fit is left out and
// the rest is drawn and kept.
import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';

import { Driver, freePort } from './lib/driver.mjs';
import { accountWithKeptLibrary, forgetStored, invoke, likedShown } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const UNEXPECTED_NOTICE = 'Сервер вернул неожиданный ответ. Показываем сохранённую библиотеку.';

const toast = (d) => d.execute('return document.querySelector(".toast")?.textContent ?? null');

/** The liked list the start shows, once it shows `count` rows. */
async function showsLiked(d, count, what, timeout = 30000) {
  await d.waitFor(async () => (await likedShown(d))?.endsWith(` ${count}`), { what, timeout, interval: 250 });
  const rows = await d.execute("return document.querySelectorAll('.track-table .track-row:not(.track-head)').length");
  assert.equal(rows, count);
}

/** A start with no service behind the API address: only the kept library can show. */
async function offlineStart(count) {
  const d = await Driver.start({ env: { ZVK_API_BASE: `https://127.0.0.1:${await freePort()}/api` } });
  try {
    await showsLiked(d, count, `the kept ${count} liked tracks without the service`);
  } finally {
    await d.quit();
  }
}

async function endSignedIn() {
  const d = await Driver.start({ env: { ZVK_API_BASE: `https://127.0.0.1:${await freePort()}/api` } });
  try {
    await forgetStored(d).catch(() => undefined);
    await invoke(d, 'session_token_set', { token: null }).catch(() => undefined);
  } finally {
    await d.quit();
  }
}

describe('a liked list in the wrong shape', { skip: !service.available && 'needs the stand-in service' }, () => {
  after(() => service.control('/faults', { method: 'DELETE' }));

  it('leaves the library and the next start without the service intact', async () => {
    const account = await accountWithKeptLibrary(3);
    try {
      // The live list differs, so a reload that took any answer would show.
      await service.setLikedCount(account.email, 5);
      for (const body of ['{"data":null}', '{"data":{"items":[]}}', '{}']) {
        await service.control('/faults', {
          method: 'POST',
          body: { path: '/api/liked-tracks', status: 200, body, contentType: 'application/json' },
        });
        const since = (await service.control('/requests')).at(-1)?.seq ?? 0;
        const d = await Driver.start();
        try {
          await d.waitFor(async () => (await toast(d)) === UNEXPECTED_NOTICE, { what: `the notice for ${body}`, timeout: 30000 });
          const asked = await service.control(`/requests?since=${since}&path=/api/liked-tracks`);
          assert.ok(asked.length > 0, 'the page asked for the liked list');
          await showsLiked(d, 3, `the kept library after ${body}`);
        } finally {
          await d.quit();
          await service.control('/faults', { method: 'DELETE' });
        }
        await offlineStart(3);
      }
    } finally {
      await endSignedIn();
    }
  });

  it('leaves out the entries that do not fit and keeps the rest', async () => {
    const account = await accountWithKeptLibrary(1);
    try {
      await service.setLikedCount(account.email, 4);
      const liked = await service.api('/liked-tracks', { token: account.session.token });
      assert.equal(liked.length, 4);
      const [first, second, ...rest] = liked;
      const data = [null, 5, { ...first, title: { ru: first.title } }, { ...second, artist: [second.artist] }, ...rest];
      await service.control('/faults', {
        method: 'POST',
        body: { path: '/api/liked-tracks', status: 200, body: JSON.stringify({ data }), contentType: 'application/json' },
      });
      const d = await Driver.start();
      try {
        await showsLiked(d, 2, 'the two entries that fit');
        const titles = await d.execute(
          "return [...document.querySelectorAll('.track-table .track-row:not(.track-head)')].map((row) => row.textContent)",
        );
        for (const [index, track] of rest.entries()) assert.ok(titles[index].includes(track.title), `row ${index} is ${track.title}`);
      } finally {
        await d.quit();
        await service.control('/faults', { method: 'DELETE' });
      }
      await offlineStart(2);
    } finally {
      await endSignedIn();
    }
  });
});
