import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { chunkUrl, openBrowser, ORIGIN } from './helpers.mjs';
import {
  addFault,
  api,
  callSession,
  clearFaults,
  createAccount,
  disposeHttp,
  storeState,
  waitForStore,
} from './session-helpers.mjs';

const OFFLINE = 'Нет связи с сервером. Показываем сохранённую библиотеку.';
const EXPIRED = 'Сессия истекла. Войдите снова.';

async function login(account) {
  return api('POST', '/auth/login', { login: account.email, password: account.password });
}

describe('session and library against the stand-in (plain browser)', () => {
  let browser;
  let page;
  let tracks;

  before(async () => {
    browser = await openBrowser();
    page = browser.page;
    tracks = await api('GET', '/tracks/search?q=Lumen&limit=5');
    assert.ok(tracks.length >= 2, 'the catalog has tracks to like');
  });
  after(async () => {
    await clearFaults().catch(() => undefined);
    await browser?.close();
    await disposeHttp();
  });
  beforeEach(async () => {
    await clearFaults();
    await page.unrouteAll({ behavior: 'ignoreErrors' });
  });

  /** A fresh page signed in as a fresh account through the page's own sign-in completion. */
  async function signedInPage(account) {
    await page.goto(`${ORIGIN}/`);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await waitForStore(page, (s) => s.ready, 'start-up');
    await callSession(page, 'completeSignIn', await login(account));
    return waitForStore(page, (s) => s.playlistsReady, 'the library');
  }

  it('a restart with the service down shows the cached library and the offline notice', async () => {
    const account = await createAccount();
    await api('PUT', `/liked-tracks/${tracks[0].id}`, undefined, account.token);
    const loaded = await signedInPage(account);
    assert.deepEqual(
      loaded.liked.map((t) => t.id),
      [tracks[0].id],
    );

    await page.route('**/api/**', (route) => route.abort('connectionrefused'));
    await page.reload();
    const state = await waitForStore(page, (s) => s.ready, 'start-up');
    assert.equal(state.notice, OFFLINE);
    assert.equal(state.session.user.email, account.email);
    assert.deepEqual(
      state.liked.map((t) => t.id),
      [tracks[0].id],
    );
    assert.equal(await page.locator('.toast').textContent(), OFFLINE);
  });

  it('a restart with an expired token ends the sign-in and shows the sign-in card', async () => {
    const account = await createAccount();
    await api('PUT', `/liked-tracks/${tracks[0].id}`, undefined, account.token);
    await signedInPage(account);
    await api('POST', '/__test/sessions/expire', { email: account.email });
    await page.reload();
    const state = await waitForStore(page, (s) => s.ready, 'start-up');
    assert.equal(state.session, null);
    assert.deepEqual(state.liked, []);
    assert.equal(state.notice, EXPIRED);
    await page.locator('.auth-card').waitFor();
    const cache = await page.evaluate((id) => localStorage.getItem(`zvk.web.providers.library.${id}`), account.userId);
    assert.ok(cache && JSON.parse(cache).liked.length === 1, 'the library cache stays after the sign-in ends');
  });

  it('a like the service refuses is shown at once and rolled back', async () => {
    const account = await createAccount();
    await signedInPage(account);
    await addFault({
      path: `/api/liked-tracks/${tracks[1].id}`,
      method: 'PUT',
      status: 500,
      code: 'INTERNAL_ERROR',
      message: 'Internal server error',
      delayMs: 1500,
      times: 1,
    });
    const outcome = page.evaluate(
      async ({ url, track }) => {
        const mod = ((c) =>
          Object.values(c).find((v) => v && typeof v === 'object' && typeof v.startApp === 'function') ?? c)(
          await import(url),
        );
        try {
          await mod.toggleLike(track);
          return 'liked';
        } catch (error) {
          return error.message;
        }
      },
      { url: chunkUrl('profile'), track: tracks[1] },
    );
    await waitForStore(page, (s) => s.liked.some((t) => t.id === tracks[1].id), 'the optimistic like');
    assert.equal(await outcome, 'Внутренняя ошибка сервера.');
    const state = await storeState(page);
    assert.deepEqual(state.liked, []);
    const server = await api('GET', '/liked-tracks', undefined, account.token);
    assert.deepEqual(server, []);
  });

  it('a library answer that arrives after sign-out is dropped', async () => {
    const account = await createAccount();
    await api('PUT', `/liked-tracks/${tracks[0].id}`, undefined, account.token);
    await signedInPage(account);
    await addFault({ path: '/api/liked-tracks', method: 'GET', delayMs: 1500, times: 1 });
    const state = await page.evaluate(
      async ({ profile, store }) => {
        const mod = ((c) =>
          Object.values(c).find((v) => v && typeof v === 'object' && typeof v.startApp === 'function') ?? c)(
          await import(profile),
        );
        const reload = mod.reloadLibrary().catch(() => undefined);
        await mod.signOut();
        await reload;
        const { appStore } = await import(store);
        return appStore.getState();
      },
      { profile: chunkUrl('profile'), store: chunkUrl('store') },
    );
    assert.equal(state.session, null);
    assert.deepEqual(state.liked, [], 'the late list did not land');
  });

  it('a library answer for the previous account is dropped after an account switch', async () => {
    const first = await createAccount();
    const second = await createAccount();
    await api('PUT', `/liked-tracks/${tracks[0].id}`, undefined, first.token);
    await api('PUT', `/liked-tracks/${tracks[1].id}`, undefined, second.token);
    await signedInPage(first);
    const secondSession = await login(second);
    await addFault({ path: '/api/liked-tracks', method: 'GET', delayMs: 1500, times: 1 });
    const liked = await page.evaluate(
      async ({ profile, store, session }) => {
        const mod = ((c) =>
          Object.values(c).find((v) => v && typeof v === 'object' && typeof v.startApp === 'function') ?? c)(
          await import(profile),
        );
        const reload = mod.reloadLibrary().catch(() => undefined);
        await mod.completeSignIn(session);
        await reload;
        const { appStore } = await import(store);
        return appStore.getState().liked.map((t) => t.id);
      },
      { profile: chunkUrl('profile'), store: chunkUrl('store'), session: secondSession },
    );
    assert.deepEqual(liked, [tracks[1].id]);
  });

  it('a TXT import into a playlist keeps the entries it had, including ones added elsewhere', async () => {
    const account = await createAccount();
    const playlist = await api('POST', '/playlists', { name: 'Импорт', description: '' }, account.token);
    await api(
      'PUT',
      `/playlists/${playlist.id}/txt-tracks`,
      { tracks: [{ artist: 'Old', title: 'Entry' }] },
      account.token,
    );
    await signedInPage(account);
    // Another device adds a row after this page loaded the playlist.
    await api(
      'PUT',
      `/playlists/${playlist.id}/txt-tracks`,
      {
        tracks: [
          { artist: 'Old', title: 'Entry' },
          { artist: 'Other', title: 'Device' },
        ],
      },
      account.token,
    );
    const chooser = page.waitForEvent('filechooser');
    const result = page.evaluate(
      async ({ url, id }) => {
        const mod = ((c) =>
          Object.values(c).find((v) => v && typeof v === 'object' && typeof v.startApp === 'function') ?? c)(
          await import(url),
        );
        const updated = await mod.importTxtIntoPlaylist({ id });
        return updated.txtTracks.length;
      },
      { url: chunkUrl('profile'), id: playlist.id },
    );
    await (
      await chooser
    ).setFiles({
      name: 'list.txt',
      mimeType: 'text/plain',
      buffer: Buffer.from('\uFEFF1. New Artist – New Song\r\n# comment\nno separator\n'),
    });
    assert.equal(await result, 3);
    const saved = await api('GET', `/playlists/${playlist.id}`, undefined, account.token);
    assert.deepEqual(
      saved.txtTracks.map((row) => `${row.track.artist} - ${row.track.title}`),
      ['Old - Entry', 'Other - Device', 'New Artist - New Song'],
    );
    assert.equal((await storeState(page)).notice, 'Импортировано строк: 1');
  });
});

describe('downloads in the fake shell', () => {
  it('lists stored tracks at start and takes every "zvk:downloads" payload', async () => {
    const stored = {
      id: 'job-1',
      artist: 'A',
      title: 'Stored',
      streamUrl: 'zvk-media://audio/job-1',
      localId: 'job-1',
    };
    const browser = await openBrowser({ shell: true, commands: { downloads_list: [stored], downloads_jobs: [] } });
    try {
      const { page } = browser;
      await page.goto(`${ORIGIN}/`);
      let state = await waitForStore(page, (s) => s.ready, 'start-up');
      assert.deepEqual(
        state.offline.map((t) => t.id),
        ['job-1'],
      );
      const calls = await page.evaluate(() => window.__zvkCalls.map((c) => c.cmd));
      assert.ok(calls.includes('downloads_list') && calls.includes('downloads_jobs'));
      await page.evaluate((payload) => window.__zvkEmit('zvk:downloads', payload), {
        tracks: [],
        jobs: [{ id: 'job-2', status: 'queued' }],
      });
      state = await waitForStore(page, (s) => s.offline.length === 0, 'the downloads event');
      assert.deepEqual(state.jobs, [{ id: 'job-2', status: 'queued' }]);
    } finally {
      await browser.close();
    }
  });
});
