import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BUILT_API_BASE, chunkUrl, openBrowser, ORIGIN, recordApiRequests, signInDemo } from './helpers.mjs';

describe('API client against the stand-in service (plain browser)', () => {
  let browser;
  let requests;
  const listening = chunkUrl('listening');

  before(async () => {
    browser = await openBrowser();
    requests = recordApiRequests(browser.page);
    await browser.page.goto(`${ORIGIN}/`);
    await signInDemo(browser.page);
  });
  after(async () => browser?.close());

  it('two listPlaylists calls before the answer send one request and share the envelope', async () => {
    requests.length = 0;
    const result = await browser.page.evaluate(async (url) => {
      const api = await import(url).then((m) => m.listening_exports ?? m);
      const [a, b] = await Promise.all([api.listPlaylists(), api.listPlaylists()]);
      const c = await api.listPlaylists();
      return { sameLength: a.length === b.length, count: a.length, c: c.length };
    }, listening);
    assert.ok(result.count > 0, 'the demo listener has playlists');
    assert.equal(result.sameLength, true);
    assert.deepEqual(
      requests.filter((r) => r === 'GET /playlists'),
      ['GET /playlists', 'GET /playlists'],
      'two merged calls, then one call after the first settled',
    );
  });

  it('a write empties the shared table: a read after it does not join the read before it', async () => {
    const { page } = browser;
    // Hold the first read's answer until the write has been answered, so the read is
    // still pending (and in the shared table) when the write and the second read start.
    let writeDone;
    const written = new Promise((resolve) => (writeDone = resolve));
    let held = 0;
    const hold = async (route) => {
      if (route.request().method() === 'GET' && held++ === 0) await written;
      await route.fallback();
    };
    await page.route(`${BUILT_API_BASE}/playlists`, hold);
    const onFinished = (response) => {
      if (response.request().method() === 'POST' && response.url().endsWith('/playlists')) writeDone();
    };
    page.on('response', onFinished);
    requests.length = 0;
    try {
      const seen = await page.evaluate(async (url) => {
        const api = await import(url).then((m) => m.listening_exports ?? m);
        const first = api.listPlaylists();
        const playlist = await api.createPlaylist({ name: 'E2E shared table', description: '' });
        const second = api.listPlaylists();
        const [a, b] = await Promise.all([first, second]);
        await api.deletePlaylist(playlist.id);
        return { before: a.some((p) => p.id === playlist.id), after: b.some((p) => p.id === playlist.id) };
      }, listening);
      assert.equal(requests.filter((r) => r === 'GET /playlists').length, 2);
      assert.equal(seen.after, true, 'the read after the write sees the new playlist');
    } finally {
      page.off('response', onFinished);
      await page.unroute(`${BUILT_API_BASE}/playlists`, hold);
    }
  });

  it('a 401 answer turns into the Russian sign-in message', async () => {
    const answer = await browser.page.evaluate(async (url) => {
      const api = await import(url).then((m) => m.listening_exports ?? m);
      api.setApiAuthToken(null);
      try {
        await api.listPlaylists();
        return null;
      } catch (error) {
        return {
          name: error.name,
          status: error.status,
          code: error.code,
          message: error.message,
          original: error.originalMessage,
        };
      }
    }, listening);
    assert.equal(answer.name, 'ApiError');
    assert.equal(answer.status, 401);
    assert.equal(answer.code, 'UNAUTHORIZED');
    assert.match(answer.message, /^Требуется авторизация\./);
    await signInDemo(browser.page);
  });

  it('answers the service gives in its fault mode turn into their Russian texts', async () => {
    const { context, page } = browser;
    const cases = [
      [
        { status: 401, code: 'UNAUTHORIZED', message: 'Session revoked by the administrator' },
        'Требуется авторизация. Войдите в аккаунт снова.',
      ],
      [{ status: 404, code: 'NOT_FOUND', message: 'Track was not found' }, 'Трек не найден.'],
      [
        { status: 413, body: '<html>too large</html>', contentType: 'text/html' },
        'Файл слишком большой для сервера. Выберите изображение меньшего размера.',
      ],
      [
        { status: 502, body: 'Upstream went away', contentType: 'text/plain' },
        'Не удалось выполнить запрос к серверу.',
      ],
      [{ status: 500, code: 'SOMETHING_NEW', message: 'Disk on fire' }, 'Ошибка сервера (500).'],
      [{ status: 200, body: 'plain words', contentType: 'text/plain' }, 'Сервер вернул неожиданный ответ.'],
      [
        { status: 200, body: '{"data":', contentType: 'application/json' },
        'Сервер получил или вернул некорректные данные.',
      ],
    ];
    for (const [fault, expected] of cases) {
      const answer = await context.request.post(`${ORIGIN}/__test/faults`, {
        data: { path: '/api/playlists', method: 'GET', times: 1, ...fault },
      });
      assert.ok(answer.ok(), `fault accepted: ${await answer.text()}`);
      const message = await page.evaluate(async (url) => {
        const api = await import(url).then((m) => m.listening_exports ?? m);
        return api.listPlaylists().then(
          () => null,
          (error) => error.message,
        );
      }, listening);
      assert.equal(message, expected, JSON.stringify(fault));
    }
  });

  it('wrong credentials give the exact-table text', async () => {
    const message = await browser.page.evaluate(async (url) => {
      const api = await import(url).then((m) => m.listening_exports ?? m);
      try {
        await api.login({ login: 'nobody@example.test', password: 'wrong-password-1' });
        return null;
      } catch (error) {
        return error.message;
      }
    }, listening);
    assert.equal(message, 'Неверный логин или пароль.');
  });

  it('liking a text entry is refused without a request', async () => {
    requests.length = 0;
    const message = await browser.page.evaluate(async (url) => {
      const api = await import(url).then((m) => m.listening_exports ?? m);
      return api.likeTrack('txt-entry-1').then(
        () => null,
        (error) => error.message,
      );
    }, listening);
    assert.equal(message, 'Локальные TXT-треки нельзя добавить в понравившиеся.');
    assert.deepEqual(requests, []);
  });
});
