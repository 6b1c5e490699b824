import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { chunkUrl, openBrowser, ORIGIN, signInDemo } from './helpers.mjs';
import { api, createAccount, disposeHttp, signInThroughFrame, waitForStore } from './session-helpers.mjs';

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
    page.on('response', (response) => {
      const request = response.request();
      if (request.method() !== 'POST' || !response.url().endsWith('/listening/events')) return;
      if (response.ok()) batches.push(JSON.parse(request.postData()).events.length);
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
    assert.deepEqual(
      batches.slice().sort((a, b) => b - a),
      [50, 50, 20],
    );
  });
});

describe("listening events while a send hangs (fake shell, the page's own quit)", () => {
  let browser;
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  it('events after a send that never answers are in storage at the next start and are sent then', async () => {
    const account = await createAccount();
    const [one, two] = await api('GET', '/tracks/search?q=Lumen&limit=2');
    browser = await openBrowser({ shell: true, nativeToken: account.token });
    const { context, page } = browser;
    const key = `zvk.web.providers.listening.${account.userId}`;
    const held = [];
    await context.route('**/listening/events', (route) => {
      // Never answered: the network hangs.
      if (route.request().method() === 'POST') held.push(route);
      else return route.fallback();
    });
    await page.goto(`${ORIGIN}/`);
    // The shell keeps the token of this account across starts; the page keeps the rest.
    await signInThroughFrame(page, account.email, account.password);

    const snapshot = { positionMs: 4000, durationMs: 200000 };
    await page.evaluate(
      async ({ url, owner, one, snapshot }) => {
        const chunk = await import(url).then((m) => m.listening_exports ?? m);
        window.__deck = chunk.createDeckListening(() => snapshot);
        window.__deck.select({
          ownerId: owner,
          key: 'first',
          trackId: one,
          source: 'player',
          positionMs: 0,
          durationMs: 200000,
        });
        window.__deck.start({ positionMs: 0, durationMs: 200000 });
      },
      { url: chunkUrl('listening'), owner: account.userId, one: one.id, snapshot },
    );
    while (held.length === 0) await new Promise((r) => setTimeout(r, 50));
    // Two more events while the first send hangs: the first playback's end and the next start.
    await page.evaluate(
      ({ owner, two, snapshot }) => {
        window.__deck.finish('skip', snapshot);
        window.__deck.select({
          ownerId: owner,
          key: 'second',
          trackId: two,
          source: 'player',
          positionMs: 0,
          durationMs: 200000,
        });
        window.__deck.start({ positionMs: 0, durationMs: 200000 });
      },
      { owner: account.userId, two: two.id, snapshot },
    );
    // Quit as the shell asks for it; the page answers with app_exit once its bounded wait ends.
    await page.evaluate(() => window.__zvkEmit('zvk:quit-request'));
    await page.waitForFunction(() => window.__zvkCalls.some((c) => c.cmd === 'app_exit'));
    await page.close();
    await context.unrouteAll({ behavior: 'ignoreErrors' });

    // The next start.
    const next = await context.newPage();
    const sent = [];
    next.on('response', (response) => {
      const request = response.request();
      if (request.method() !== 'POST' || !response.url().endsWith('/listening/events')) return;
      if (response.ok()) sent.push(...JSON.parse(request.postData()).events);
    });
    await next.goto(`${ORIGIN}/`);
    await waitForStore(next, (s) => s.session?.user?.id === account.userId, 'the stored session');
    const stored = await next.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '[]'), key);
    const summary = (list) => list.map((e) => `${e.type} ${e.trackId}`);
    for (const line of [`play_start ${one.id}`, `skip ${one.id}`, `play_start ${two.id}`]) {
      assert.ok(summary(stored).includes(line), `${line} is stored (stored: ${JSON.stringify(summary(stored))})`);
    }
    // Back online: the stored events go out.
    await context.setOffline(true);
    await context.setOffline(false);
    await next.waitForFunction((k) => JSON.parse(localStorage.getItem(k) ?? '[]').length === 0, key);
    for (let i = 0; i < 100 && sent.length < stored.length; i += 1) await next.waitForTimeout(50);
    assert.deepEqual(sent.map((e) => e.id).sort(), stored.map((e) => e.id).sort());
  });
});
