// Covers on the public pages come from other people's lists: an address on the
// visitor's own loopback must never be loaded, wherever the track is shown.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { ORIGIN } from './helpers.mjs';
import { addFault, api, createAccount, keepQueue, storeSessionOf, suiteBrowser } from './session-helpers.mjs';

const LONG = '100004';

describe('public page covers from a listener on loopback (plain browser)', () => {
  let listener;
  let port;
  const hits = [];
  const held = suiteBrowser({ width: 390, height: 844, touch: true });
  let page;
  const cover = (i) => `http://127.0.0.1:${port}/cover-${i}.svg`;

  before(async () => {
    // Plain HTTP: requests it counts. Under the tests the API host is the loopback too, so the
    // page's rule may lift such an address to https, which never arrives here as a request.
    listener = createServer((req, res) => {
      hits.push(req.url);
      res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Access-Control-Allow-Origin': '*' });
      res.end('<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>');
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

    const account = await createAccount();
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

  const loopbackImages = () =>
    page.evaluate((origin) => {
      const found = [...document.querySelectorAll('img')].map((img) => img.src).filter((src) => src.startsWith(origin));
      for (const el of document.querySelectorAll('[style]')) {
        if (el.style.backgroundImage.includes(origin)) found.push(el.style.backgroundImage);
      }
      return found;
    }, `http://127.0.0.1:${port}`);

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

    assert.deepEqual(hits, []);
    assert.deepEqual(await loopbackImages(), []);
    // Each place shows the note icon where the cover would be.
    for (const where of ['.pp-music [role=row]:not(.track-head)', '.mini-player', '.sheet-cover', '.sheet-row']) {
      const cover = page.locator(`${where} .cover`).first();
      assert.equal(await cover.locator('svg').count(), 1, where);
      assert.equal(await cover.locator('img').count(), 0, where);
    }
  });
});
