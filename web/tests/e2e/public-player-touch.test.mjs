// The public player on a touch screen: real touch input through the browser's
// input pipeline (touch events become pointer events), against the stand-in.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { chunkUrl, openBrowser, ORIGIN } from './helpers.mjs';
import { api, createAccount, disposeHttp, storeSessionOf, storeState } from './session-helpers.mjs';

const LONG = '100004';
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Presses at `from`, moves in `steps` to `to` `gapMs` apart, and lifts. The events carry
 * their own time stamps, so the page measures the finger's speed and not the driver's delay.
 */
async function drag(cdp, from, to, { steps = 10, gapMs = 16, whileHeld = null } = {}) {
  const start = Date.now() / 1000;
  const at = (i) => start + (i * gapMs) / 1000;
  const send = (type, touchPoints, i) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints, timestamp: at(i) });
  await send('touchStart', [{ x: from.x, y: from.y }], 0);
  for (let i = 1; i <= steps; i++) {
    const x = from.x + ((to.x - from.x) * i) / steps;
    const y = from.y + ((to.y - from.y) * i) / steps;
    await send('touchMove', [{ x, y }], i);
  }
  if (whileHeld) await whileHeld();
  await send('touchEnd', [], steps);
  // Let the page's timers (spring-back, settle, slide-out) see the gesture's real end.
  await pause(Math.max(0, (at(steps) - Date.now() / 1000) * 1000));
}

async function centre(locator) {
  const box = await locator.boundingBox();
  assert.ok(box, 'the element is laid out');
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const queueKeys = async (page) => (await storeState(page)).queue.map((e) => e.key);
const sheetTop = (page) =>
  page.evaluate(() => document.querySelector('.player-sheet')?.getBoundingClientRect().top ?? null);

describe('public player sheet on a touch screen (plain browser)', () => {
  let browser;
  let page;
  let cdp;

  before(async () => {
    const account = await createAccount();
    // The viewer likes the listener's newest liked track, whose membership answer is held back.
    const [first] = (await api('GET', `/users/${LONG}/tracks?section=liked`)).items;
    const [record] = await api('POST', `/users/${LONG}/membership`, { ids: [first.id] }, account.token);
    await api('PUT', `/liked-tracks/${record.trackId}`, undefined, account.token);
    await api('POST', '/__test/membership-delay', { ms: 2500 });
    browser = await openBrowser({ width: 390, height: 844, touch: true });
    page = browser.page;
    cdp = await browser.context.newCDPSession(page);
    await storeSessionOf(page, account);
    await page.goto(`${ORIGIN}/users/${LONG}`);
    await page.locator('.pp-music [role=row]:not(.track-head)').first().waitFor();
    await page.getByRole('button', { name: 'Слушать' }).click();
    await page.locator('.mini-player').waitFor();
  });
  after(async () => {
    await api('POST', '/__test/membership-delay', { ms: 0 }).catch(() => undefined);
    await browser?.close();
    await disposeHttp();
  });

  it('the favourite button waits for the membership answer, then shows the liked state', async () => {
    await page.getByRole('button', { name: 'Открыть плеер' }).click();
    const waiting = page.locator('.sheet-info').getByRole('button', { name: 'Добавить в любимое' });
    await waiting.waitFor();
    assert.equal(await waiting.isDisabled(), true);
    const liked = page.locator('.sheet-info').getByRole('button', { name: 'Убрать из любимого' });
    await liked.waitFor({ timeout: 15_000 });
    assert.equal(await liked.isDisabled(), false);
    await api('POST', '/__test/membership-delay', { ms: 0 });
    await page.getByRole('button', { name: 'Свернуть плеер' }).click();
    await page.locator('.player-sheet').waitFor({ state: 'detached' });
  });

  it('a quick upward flick of 20 px on the mini player opens the sheet', async () => {
    const start = await centre(page.getByRole('button', { name: 'Открыть плеер' }));
    await drag(cdp, start, { x: start.x, y: start.y - 20 }, { steps: 2, gapMs: 8 });
    await page.getByRole('button', { name: 'Свернуть плеер' }).waitFor();
    await page.waitForFunction(() => document.querySelector('.player-sheet')?.getBoundingClientRect().top === 0);
    await page.getByRole('button', { name: 'Свернуть плеер' }).click();
    await page.locator('.player-sheet').waitFor({ state: 'detached' });
  });

  it('a slow short drag lets the sheet fall back', async () => {
    const start = await centre(page.getByRole('button', { name: 'Открыть плеер' }));
    await drag(
      cdp,
      start,
      { x: start.x, y: start.y - 20 },
      {
        steps: 10,
        gapMs: 120,
        // The sheet follows the finger: 20 px up from the bottom edge.
        whileHeld: () =>
          page.waitForFunction(() => document.querySelector('.player-sheet')?.getBoundingClientRect().top === 844 - 20),
      },
    );
    await page.locator('.player-sheet').waitFor({ state: 'detached' });
    assert.equal(await sheetTop(page), null);
  });

  it('swiping a queue row 100 px to the left removes it; 30 px springs back', async () => {
    await page.getByRole('button', { name: 'Открыть плеер' }).click();
    await page.getByRole('tab', { name: /Очередь/ }).click();
    const before = await queueKeys(page);
    const row = page.locator(`.sheet-row[data-key="${before[2]}"]`);
    const at = await centre(row.locator('.sheet-row-text'));
    await drag(cdp, at, { x: at.x - 100, y: at.y }, { steps: 10, gapMs: 30 });
    await page.waitForFunction((key) => !document.querySelector(`.sheet-row[data-key="${key}"]`), before[2]);
    assert.deepEqual(
      await queueKeys(page),
      before.filter((k) => k !== before[2]),
    );

    const kept = await queueKeys(page);
    const other = page.locator(`.sheet-row[data-key="${kept[2]}"]`);
    const from = await centre(other.locator('.sheet-row-text'));
    await drag(
      cdp,
      from,
      { x: from.x - 30, y: from.y },
      {
        steps: 10,
        gapMs: 30,
        whileHeld: async () =>
          assert.equal(
            await other.locator('.sheet-row-body').evaluate((el) => el.style.transform),
            'translateX(-30px)',
          ),
      },
    );
    await pause(600);
    assert.deepEqual(await queueKeys(page), kept);
    assert.equal(await other.locator('.sheet-row-body').evaluate((el) => el.style.transform), '');
  });

  it('dragging a handle three rows down moves the entry three places', async () => {
    const before = await queueKeys(page);
    const handle = page.getByRole('button', { name: /^Переместить / }).nth(1);
    const at = await centre(handle);
    await drag(cdp, at, { x: at.x, y: at.y + 180 }, { steps: 12, gapMs: 20 });
    const expected = [...before];
    const [moved] = expected.splice(1, 1);
    expected.splice(4, 0, moved);
    await page.waitForFunction(
      async ({ url, want }) => {
        const { appStore } = await import(url);
        return (
          appStore
            .getState()
            .queue.map((e) => e.key)
            .join() === want.join()
        );
      },
      { url: chunkUrl('store'), want: expected },
    );
  });

  it('with 500 entries only the visible rows and six on each side are in the document', async () => {
    await page.evaluate(async (url) => {
      const { setAppState } = await import(url);
      setAppState((s) => {
        const extra = Array.from({ length: 500 - s.queue.length }, (_, i) => ({
          key: `filler-${i}`,
          track: { id: `filler-${i}`, title: `Заполнитель ${i}`, artist: 'Очередь' },
          source: 'server',
        }));
        return { queue: [...s.queue, ...extra] };
      });
    }, chunkUrl('store'));
    const list = page.locator('.sheet-queue');
    await page.waitForFunction(() => document.querySelector('.sheet-tabs .count')?.textContent === '500');
    const height = await list.evaluate((el) => el.clientHeight);
    assert.equal(await page.locator('.sheet-row').count(), Math.ceil(height / 60) + 6);
    await list.evaluate((el) => (el.scrollTop = 6000));
    await page.waitForFunction(
      (h) => document.querySelectorAll('.sheet-row').length === Math.ceil((6000 + h) / 60) + 6 - 94,
      height,
    );
    const first = await page.locator('.sheet-row').first().getAttribute('data-key');
    const keys = await queueKeys(page);
    assert.equal(keys.indexOf(first), 94);
    assert.equal(await list.evaluate((el) => el.scrollHeight), 500 * 60);
  });
});
