import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { chunkUrl, openBrowser, ORIGIN, signInDemo } from './helpers.mjs';

describe('listening queue against the stand-in service', () => {
  let browser;
  let session;
  before(async () => {
    browser = await openBrowser();
    await browser.page.goto(`${ORIGIN}/`);
    await browser.page.waitForSelector('.desktop-shell');
    session = await signInDemo(browser.page);
    await browser.page.evaluate(
      async ({ url, session }) => (await import(url).then((m) => m.store_exports ?? m)).setAppState({ session }),
      { url: chunkUrl('store'), session },
    );
  });
  after(async () => browser?.close());

  it('keeps events while offline and sends them in batches of 50 when back online', async () => {
    const { page, context } = browser;
    const key = `zvk.web.providers.listening.${session.user.id}`;
    const batches = [];
    page.on('requestfinished', async (request) => {
      if (request.method() !== 'POST' || !request.url().endsWith('/listening/events')) return;
      const response = await request.response();
      if (response?.ok()) batches.push(JSON.parse(request.postData()).events.length);
    });

    await context.setOffline(true);
    await page.evaluate(
      async ({ url, owner }) => {
        const api = await import(url).then((m) => m.listening_exports ?? m);
        const now = new Date();
        const events = Array.from({ length: 120 }, (_, i) => ({
          id: crypto.randomUUID(),
          playbackId: crypto.randomUUID(),
          trackId: crypto.randomUUID(),
          type: i % 2 ? 'progress' : 'play_start',
          source: 'player',
          occurredAt: now.toISOString(),
          timezoneOffsetMinutes: -now.getTimezoneOffset(),
          positionMs: 1000,
          durationMs: 200000,
          playedMs: i % 2 ? 1000 : 0,
        }));
        await api.enqueueListeningEvents(owner, events);
      },
      { url: chunkUrl('listening'), owner: session.user.id },
    );
    const queued = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)).length, key);
    assert.equal(queued, 120, 'nothing could be sent offline');
    assert.deepEqual(batches, []);

    await context.setOffline(false);
    await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k)).length === 0, key);
    for (let i = 0; i < 100 && batches.reduce((a, b) => a + b, 0) < 120; i += 1) await page.waitForTimeout(50);
    assert.deepEqual(batches.slice().sort((a, b) => b - a), [50, 50, 20]);
  });
});
