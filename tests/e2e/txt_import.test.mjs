// A TXT list picked through the native dialog of the real program: a file saved in an
// old Windows encoding is refused with a message and adds no rows; the same lines in
// UTF-8 come in as written.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { byText, element, forgetStored, invoke, pageReady, reloadAs } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const LINES = ['Кино - Группа крови', 'Алиса - Трасса Е-95'];
const TEXT = `${LINES.join('\r\n')}\r\n`;
// Cyrillic as an old Windows editor saves it: one byte a letter, А..я from 0xC0.
const CP1251 = Buffer.from(Array.from(TEXT, (c) => (c >= 'А' && c <= 'я' ? c.charCodeAt(0) - 0x410 + 0xc0 : c.charCodeAt(0))));

describe('TXT import in the real program', { skip: !service.available && 'needs the stand-in service' }, () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-txt-import-'));
  const legacy = path.join(root, 'cp1251.txt');
  const utf8 = path.join(root, 'utf8.txt');
  const answers = path.join(root, 'dialog-answers');
  let d;

  before(async () => {
    fs.writeFileSync(legacy, CP1251);
    fs.writeFileSync(utf8, TEXT);
    // The open dialog answers the legacy file first, then the UTF-8 one.
    fs.writeFileSync(answers, `${JSON.stringify([legacy])}\n${JSON.stringify([utf8])}\n`);
    d = await Driver.start({ env: { ZVK_TEST_DIALOG_ANSWERS: answers } });
    await pageReady(d);
  });

  after(async () => {
    // The page's storage and the secret store outlive the program: the next tests start signed out.
    if (d) await forgetStored(d).catch(() => undefined);
    if (d) await invoke(d, 'session_token_set', { token: null }).catch(() => undefined);
    await d?.quit();
    fs.rmSync(root, { recursive: true, force: true });
  });

  const toast = (text) => element(d, `//div[contains(@class,'toast')][contains(., ${JSON.stringify(text)})]`, `the notice "${text}"`, 'xpath');
  const rows = () =>
    d.execute(`return [...document.querySelectorAll('.content .track-row:not(.track-head)')].map(
      (row) => row.querySelector('.track-artist').textContent + ' - ' + row.querySelector('.track-title').textContent);`);
  const importTxt = async () => {
    await d.click(await element(d, 'button[aria-label="Действия плейлиста"]', 'the playlist menu'));
    await d.click(await element(d, byText('*[@role="menuitem"]', 'Импорт TXT'), 'the import item', 'xpath'));
  };

  it('a cp1251 file is refused with a message and the playlist stays empty', async () => {
    const account = await service.newAccount();
    const playlist = await service.api('/playlists', { method: 'POST', body: { name: 'Из файла' }, token: account.session.token });
    const saved = async () =>
      (await service.api(`/playlists/${playlist.id}`, { token: account.session.token })).txtTracks.map(
        (row) => `${row.track.artist} - ${row.track.title}`,
      );
    await reloadAs(d, account.session);
    await d.click(await element(d, 'nav [title="Из файла"]', 'the playlist in the navigation', 'css selector', 30000));
    await element(d, byText('h1', 'Из файла'), 'the playlist view', 'xpath');

    await importTxt();
    await toast('Файл не в кодировке UTF-8. Сохраните его в UTF-8 и повторите импорт.');
    await element(d, "//p[contains(., '0 треков')]", 'the empty playlist', 'xpath');
    assert.deepEqual(await rows(), []);
    assert.deepEqual(await saved(), []);

    await importTxt();
    await toast('Импортировано строк: 2');
    await d.waitFor(async () => (await rows()).length === 2, { what: 'the imported rows' });
    assert.deepEqual(await rows(), LINES);
    assert.deepEqual(await saved(), LINES);
  });
});
