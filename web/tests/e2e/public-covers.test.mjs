// Covers on the public pages come from other people's lists: an address on the
// visitor's own loopback must never be reached, wherever the track is shown, nor by
// the media controls once it plays.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { after, before, beforeEach, describe, it } from 'node:test';
import { openBrowser, ORIGIN } from './helpers.mjs';
import {
  addFault,
  api,
  createAccount,
  keepQueue,
  storeSessionOf,
  suiteBrowser,
  waitForStore,
} from './session-helpers.mjs';

const LONG = '100004';
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>';

describe('public page covers from a listener on loopback (plain browser)', () => {
  let listener;
  let port;
  let account;
  let played;
  // What each connection to the listener began with: "TLS" or the request line.
  const connections = [];
  const held = suiteBrowser({ width: 390, height: 844, touch: true });
  let page;
  const cover = (i) => `http://127.0.0.1:${port}/cover-${i}.svg`;

  before(async () => {
    // Under the tests the API host is the loopback too. A TCP listener of its own port sees
    // every connection: a plain request, and a TLS one the page's rule would make by lifting
    // such an address to https.
    listener = createServer((socket) => {
      const seen = { first: '(no bytes yet)' };
      connections.push(seen);
      socket.on('error', () => undefined);
      socket.once('data', (chunk) => {
        if (chunk[0] === 0x16) {
          seen.first = 'TLS';
          socket.destroy();
          return;
        }
        seen.first = chunk.toString('latin1').split('\r\n')[0];
        socket.end(
          `HTTP/1.1 200 OK\r\nContent-Type: image/svg+xml\r\nContent-Length: ${SVG.length}\r\n` +
            `Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n${SVG}`,
        );
      });
    });
    await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
    port = listener.address().port;

    const list = await api('GET', `/users/${LONG}/tracks?section=all`);
    const items = list.items.map((t, i) => ({ ...t, artworkUrl: cover(i) }));
    await addFault({
      path: `/api/users/${LONG}/tracks`,
      status: 200,
      body: JSON.stringify({ data: { ...list, items } }),
      contentType: 'application/json; charset=utf-8',
    });

    account = await createAccount();
    // Playing an entry resolves it; the answer carries the owner's cover too.
    const [first] = list.items;
    played = await api('POST', `/users/${LONG}/resolve`, { id: first.id, source: first.source }, account.token);
    await addFault({
      path: `/api/users/${LONG}/resolve`,
      method: 'POST',
      status: 200,
      body: JSON.stringify({ data: { ...played, artworkUrl: cover('played') } }),
      contentType: 'application/json; charset=utf-8',
    });

    page = held.page;
    await storeSessionOf(page, account);
    // A queue left by an earlier visit: the mini player and the sheet show it without playing.
    const found = await api('GET', '/tracks/search?q=Night%20Ferry&limit=3');
    await keepQueue(
      page,
      found.map((t, i) => ({ ...t, artworkUrl: cover(i) })),
    );
  });
  after(async () => {
    await new Promise((resolve) => listener?.close(resolve));
  });
  beforeEach(() => {
    connections.length = 0;
  });

  /** The connections the listener saw, counted by how they began. */
  const tally = () => {
    const counts = {};
    for (const { first } of connections) counts[first] = (counts[first] ?? 0) + 1;
    return counts;
  };

  const loopbackImages = () =>
    page.evaluate((where) => {
      const found = [...document.querySelectorAll('img')].map((img) => img.src).filter((src) => src.includes(where));
      for (const el of document.querySelectorAll('[style]')) {
        if (el.style.backgroundImage.includes(where)) found.push(el.style.backgroundImage);
      }
      return found;
    }, `//127.0.0.1:${port}`);

  /** Plays the first track of the list's table; waits until it sounds and the media controls know it. */
  const playFromList = async (on) => {
    await on.goto(`${ORIGIN}/users/${LONG}`);
    const rows = on.locator('.pp-music [role=row]:not(.track-head)');
    await rows.first().waitFor();
    await rows.first().locator('.track-main').click();
    await waitForStore(on, (s) => s.playing, 'playback');
    await on.waitForFunction((title) => navigator.mediaSession.metadata?.title === title, played.title);
  };

  it('the table, mini player, sheet, its queue and its backdrop show the note icon and fetch nothing', async () => {
    await page.goto(`${ORIGIN}/users/${LONG}`);
    const rows = page.locator('.pp-music [role=row]:not(.track-head)');
    await rows.first().waitFor();
    await page.locator('.mini-player').waitFor();
    await page.getByRole('button', { name: 'Открыть плеер' }).click();
    await page.locator('.sheet-backdrop').waitFor();
    await page.getByRole('tab', { name: /Очередь/ }).click();
    await page.locator('.sheet-row').first().waitFor();
    // Give any image the page started time to reach the listener.
    await page.waitForTimeout(1500);

    assert.deepEqual(tally(), {});
    assert.deepEqual(await loopbackImages(), []);
    // Each place shows the note icon where the cover would be.
    for (const where of ['.pp-music [role=row]:not(.track-head)', '.mini-player', '.sheet-cover', '.sheet-row']) {
      const cover = page.locator(`${where} .cover`).first();
      assert.equal(await cover.locator('svg').count(), 1, where);
      assert.equal(await cover.locator('img').count(), 0, where);
    }
  });

  it('a track played from the list, with the sheet open on a phone, reaches nothing', async () => {
    await playFromList(page);
    await page.getByRole('button', { name: 'Открыть плеер' }).click();
    await page.locator('.sheet-backdrop').waitFor();
    // The media controls fetch their artwork on their own time.
    await page.waitForTimeout(1500);

    assert.deepEqual(tally(), {});
    assert.deepEqual(await loopbackImages(), []);
  });

  it('a track played from the list on a wide screen reaches nothing', async () => {
    const wide = await openBrowser();
    try {
      await storeSessionOf(wide.page, account);
      await playFromList(wide.page);
      await wide.page.waitForTimeout(1500);
    } finally {
      await wide.close();
    }

    assert.deepEqual(tally(), {});
  });
});
