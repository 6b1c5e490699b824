import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { dirname, join } from 'node:path';
import { openBrowser, ORIGIN, WEB } from './helpers.mjs';
import { api, createAccount, disposeHttp, requestLog } from './session-helpers.mjs';

const button = (page, name) => page.getByRole('button', { name, exact: true });

async function waitForPlayback(page) {
  await button(page, 'Пауза').waitFor({ timeout: 30_000 });
  await page.waitForFunction(() => document.querySelector('audio').currentTime > 0.3, null, { timeout: 30_000 });
}

describe('share page against the stand-in (plain browser)', () => {
  let browser;
  let page;
  let account;
  const shares = {};

  before(async () => {
    account = await createAccount();
    for (const q of ['Lumen', 'Night Ferry', 'Cobalt']) {
      for (const track of await api('GET', `/tracks/search?q=${encodeURIComponent(q)}&limit=20`)) {
        const { path } = await api('POST', '/shares', { trackId: track.id }, account.token);
        const id = path.split('/')[1];
        const playback = await api('POST', `/shares/${id}/playback`);
        const kind = playback.type === 'hls' ? 'hls' : 'progressive';
        shares[kind] ??= { id, track };
      }
      if (shares.hls && shares.progressive) break;
    }
    assert.ok(shares.hls && shares.progressive, 'the catalog has a progressive and an HLS track');
    browser = await openBrowser();
    page = browser.page;
  });
  after(async () => {
    await api('POST', '/__test/config', { linkTtlSeconds: 3600 }).catch(() => undefined);
    await browser?.close();
    await disposeHttp();
  });

  it('the share dialog creates a link that opens the share page', async () => {
    const { track } = shares.progressive;
    const session = await api('POST', '/auth/login', { login: account.email, password: account.password });
    await page.goto(`${ORIGIN}/`);
    await page.evaluate((record) => localStorage.setItem('zvk.web.providers.session', JSON.stringify(record)), session);
    await page.reload();
    // The application frame (not the sign-in frame) hosts the share dialog.
    await page.waitForSelector('.desktop-shell .content');
    // The frame may still be mounting its listeners: ask again until the dialog opens.
    await page.waitForFunction(
      (detail) => {
        if (document.querySelector('.share-dialog')) return true;
        window.dispatchEvent(new CustomEvent('zvk:share', { detail }));
        return false;
      },
      { ...track, likeBlocked: true },
      { polling: 250, timeout: 15_000 },
    );
    const dialog = page.getByRole('dialog', { name: 'Поделиться треком' });
    await dialog.waitFor();
    assert.equal(await dialog.locator('.share-dialog-track').textContent(), `${track.artist} — ${track.title}`);
    const field = dialog.getByLabel('Ссылка на трек');
    await field.waitFor();
    const link = await field.inputValue();
    assert.match(link, new RegExp(`^${ORIGIN.replace(/[.]/g, '\\.')}/share/[0-9a-f]{32}$`));
    await dialog.getByRole('button', { name: 'Копировать ссылку' }).click();
    await page.waitForFunction(
      () =>
        document.querySelector('.share-dialog')?.textContent?.includes('Скопировано') ||
        document.querySelector('.share-dialog')?.textContent?.includes('Выделите ссылку и скопируйте её вручную.'),
    );
    await page.goto(link);
    await page.getByRole('heading', { level: 1, name: track.title }).waitFor();
  });

  it('a share link opens the page and plays the progressive form', async () => {
    const { id, track } = shares.progressive;
    const hlsLoads = [];
    const onRequest = (request) => request.url().includes('/assets/hls-') && hlsLoads.push(request.url());
    page.on('request', onRequest);
    try {
      await page.goto(`${ORIGIN}/share/some-song-${id}`);
      await page.getByRole('heading', { level: 1, name: track.title }).waitFor();
      assert.equal(await page.title(), `${track.artist} — ${track.title} · ZVK`);
      assert.equal(await page.getByRole('slider', { name: 'Позиция воспроизведения' }).isDisabled(), true);
      await button(page, 'Воспроизвести').click();
      await waitForPlayback(page);
      assert.match(await page.locator('audio').evaluate((a) => a.src), /\/media\//);
      assert.deepEqual(hlsLoads, [], 'hls.js is not loaded for a progressive stream');
      await button(page, 'Пауза').click();
      await button(page, 'Воспроизвести').waitFor();
    } finally {
      page.off('request', onRequest);
    }
  });

  it('plays the HLS form: natively when the element can, else through the lazily loaded hls.js', async () => {
    const { id, track } = shares.hls;
    const play = async (target) => {
      const hlsLoads = [];
      target.on('request', (request) => request.url().includes('/assets/hls-') && hlsLoads.push(request.url()));
      await target.goto(`${ORIGIN}/share/${id}`);
      await target.getByRole('heading', { level: 1, name: track.title }).waitFor();
      assert.deepEqual(hlsLoads, [], 'hls.js waits until the player needs it');
      await button(target, 'Воспроизвести').click();
      await waitForPlayback(target);
      const native = await target.evaluate(
        () => document.createElement('audio').canPlayType('application/vnd.apple.mpegurl') !== '',
      );
      return { hlsLoads, native, src: await target.locator('audio').evaluate((a) => a.src) };
    };

    const first = await play(page);
    if (first.native) {
      assert.deepEqual(first.hlsLoads, [], 'a native HLS element plays the stream link itself');
      assert.match(first.src, /^https:/);
    } else {
      assert.equal(first.hlsLoads.length, 1);
    }

    // A browser without native HLS goes through hls.js and media source extensions.
    const other = await openBrowser();
    try {
      await other.page.addInitScript(() => {
        const original = HTMLMediaElement.prototype.canPlayType;
        HTMLMediaElement.prototype.canPlayType = function canPlayType(type) {
          return /mpegurl/i.test(type) ? '' : original.call(this, type);
        };
      });
      const second = await play(other.page);
      assert.equal(second.native, false);
      assert.equal(second.hlsLoads.length, 1);
      assert.match(second.src, /^blob:/);
    } finally {
      await other.close();
    }
  });

  it('asks for fresh links when the held ones are within 15 seconds of expiry', async () => {
    const { id } = shares.progressive;
    await api('POST', '/__test/config', { linkTtlSeconds: 12 });
    try {
      const before = (await requestLog(`/api/shares/${id}/playback`)).length;
      await page.goto(`${ORIGIN}/share/${id}`);
      await button(page, 'Воспроизвести').click();
      await waitForPlayback(page);
      await button(page, 'Пауза').click();
      await button(page, 'Воспроизвести').click();
      await waitForPlayback(page);
      const after = (await requestLog(`/api/shares/${id}/playback`)).length;
      assert.equal(after - before, 2, 'the second press asked for new links');

      // Links valid for an hour are reused by the next press.
      await api('POST', '/__test/config', { linkTtlSeconds: 3600 });
      await page.reload();
      await button(page, 'Воспроизвести').click();
      await waitForPlayback(page);
      await button(page, 'Пауза').click();
      await button(page, 'Воспроизвести').click();
      await waitForPlayback(page);
      assert.equal((await requestLog(`/api/shares/${id}/playback`)).length - after, 1);
    } finally {
      await api('POST', '/__test/config', { linkTtlSeconds: 3600 });
    }
  });

  it('shows the lyrics in a side column', async () => {
    // A track the stand-in has words for: the column shows its lines, in order.
    const { catalog } = await import(join(dirname(WEB), 'service', 'dist', 'src', 'catalog.js'));
    const sung = catalog().tracks.find((t) => t.lines.length >= 3 && t.lyrics.lrclib);
    assert.ok(sung, 'the catalog has a track with words');
    const { path } = await api('POST', '/shares', { trackId: sung.uuid }, account.token);
    await page.goto(`${ORIGIN}/${path}`);
    await button(page, 'Текст песни').click();
    const column = page.locator('aside.share-lyrics-column');
    await column.getByRole('heading', { name: 'Текст песни' }).waitFor();
    await page.waitForFunction(
      () => !document.querySelector('.share-lyrics-body')?.textContent?.includes('Загружаем текст…'),
    );
    const text = await column.locator('.share-lyrics-body').innerText();
    const shown = text
      .split('\n')
      .map((line) => line.trim())
      .filter(Boolean);
    const expected = sung.lines.map((l) => l.text);
    assert.deepEqual(
      shown.filter((line) => expected.includes(line)),
      expected,
      `the stand-in's lines (shown: ${JSON.stringify(shown)})`,
    );
    await button(page, 'Скрыть').click();
    assert.equal(await column.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Текст песни');
  });

  it('on a narrow screen the lyrics open in a dialog that Escape closes', async () => {
    const { id } = shares.progressive;
    const narrow = await openBrowser({ width: 600, height: 900 });
    try {
      const small = narrow.page;
      await small.goto(`${ORIGIN}/share/${id}`);
      await button(small, 'Текст песни').click();
      const dialog = small.getByRole('dialog', { name: 'Текст песни' });
      await dialog.waitFor();
      assert.equal(await small.evaluate(() => document.activeElement?.textContent), 'Закрыть');
      await small.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await small.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Текст песни');
      assert.equal(await small.locator('aside.share-lyrics-column').count(), 0);
    } finally {
      await narrow.close();
    }
  });

  it('a link without a valid id, and a removed share, say so', async () => {
    await page.goto(`${ORIGIN}/share/${'a'.repeat(31)}`);
    await page.getByText('В ссылке не найден трек. Проверьте адрес.').waitFor();
    await page.goto(`${ORIGIN}/share/${'0'.repeat(32)}`);
    await page.getByText('Ссылка недоступна или была удалена.').waitFor();
    assert.equal(await button(page, 'Повторить').count(), 1);
  });
});
