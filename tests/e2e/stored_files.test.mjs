// The listener's stored files as the real program finds them: a stored track whose file was
// deleted is shown as missing and, played, is told with an offer to download it again; files
// an import cannot take are each told with the reason; a removal the data folder refuses to
// record is told, and the list stays what the next start reads.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { byText, element, forgetStored, pageReady, reloadAs } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const stored = (localId, title, extra = {}) => ({
  id: `svc-${localId}`,
  title,
  artist: 'Артист',
  sourceProvider: 'yandex',
  localId,
  file: `${localId}.mp3`,
  bytes: 4,
  downloadedAt: '2026-01-31T18:05:09.000Z',
  durationMs: 180000,
  ...extra,
});

// A folder no one may add files to, root included: the immutable flag for root, the mode otherwise.
function lockFolder(folder, locked) {
  if (process.getuid() === 0) execFileSync('chattr', [locked ? '+i' : '-i', folder]);
  else fs.chmodSync(folder, locked ? 0o555 : 0o755);
}

describe('stored files in the real program', { skip: !service.available && 'needs the stand-in service' }, () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-stored-files-'));
  const data = path.join(root, 'data', 'ru.t7wen.zvk.desktop');
  const music = path.join(data, 'music');
  const picked = path.join(root, 'picked');
  const answers = path.join(root, 'dialog-answers');
  let d;

  before(async () => {
    fs.mkdirSync(music, { recursive: true });
    fs.mkdirSync(picked);
    fs.writeFileSync(path.join(music, 'kept.mp3'), 'data');
    // "gone.mp3" was deleted behind the player's back.
    const tracks = [stored('kept', 'Оставшийся трек'), stored('gone', 'Пропавший трек')];
    fs.writeFileSync(path.join(data, 'downloads.json'), JSON.stringify({ tracks, jobs: [] }));
    fs.writeFileSync(path.join(picked, 'notes.txt'), 'not audio');
    execFileSync('mkfifo', [path.join(picked, 'pipe.mp3')]);
    fs.writeFileSync(answers, `${JSON.stringify([path.join(picked, 'notes.txt'), path.join(picked, 'pipe.mp3')])}\n`);
    d = await Driver.start({ env: { XDG_DATA_HOME: path.join(root, 'data'), ZVK_TEST_DIALOG_ANSWERS: answers } });
    await pageReady(d);
    const account = await service.newAccount();
    await reloadAs(d, account.session);
    await d.click(await element(d, 'nav [title="Скачанное"]', 'the downloads in the navigation', 'css selector', 30000));
    await element(d, byText('h1', 'Скачанное'), 'the downloads view', 'xpath');
  });

  after(async () => {
    try {
      lockFolder(data, false);
    } catch {
      // Never locked.
    }
    if (d) await forgetStored(d).catch(() => undefined);
    await d?.quit();
    fs.rmSync(root, { recursive: true, force: true });
  });

  const toast = (text) =>
    element(d, `//div[contains(@class,'toast')][contains(., ${JSON.stringify(text)})]`, `the notice "${text}"`, 'xpath', 30000);
  const row = (title) => `//div[contains(@class,'track-row')][.//span[@class='track-title'][normalize-space()=${JSON.stringify(title)}]]`;

  it('a stored track whose file was deleted is shown as missing, and playing it says so and offers it again', async () => {
    await element(d, `${row('Пропавший трек')}//span[contains(@class,'track-missing')]`, 'the missing mark', 'xpath');
    const kept = await d.execute(
      `return [...document.querySelectorAll('.track-row')].filter((r) => r.textContent.includes('Оставшийся трек') && r.querySelector('.track-missing')).length`,
    );
    assert.equal(kept, 0);
    await d.click(await element(d, 'button[aria-label="Воспроизвести Пропавший трек"]', 'the play button of the missing track'));
    await toast('«Пропавший трек»: Скачанный файл отсутствует или повреждён');
    await element(d, byText('button', 'Скачать заново'), 'the offer to download it again', 'xpath');
    await d.click(await element(d, 'button[aria-label="Закрыть сообщение"]', 'the close button of the message'));
  });

  it('an import tells every file it leaves out and why', async () => {
    await d.click(await element(d, byText('button', 'Добавить файлы'), 'the add files button', 'xpath'));
    await toast('Файл «notes.txt» не добавлен: это не аудиофайл. Файл «pipe.mp3» не добавлен: это не обычный файл (канал или устройство).');
  });

  it('a removal the read-only data folder cannot record is told and the track stays', async () => {
    lockFolder(data, true);
    await d.click(await element(d, 'button[aria-label="Действия: Оставшийся трек"]', 'the row menu'));
    await d.click(await element(d, byText('*[@role="menuitem"]', 'Удалить из списка'), 'the remove item', 'xpath'));
    await toast('Трек не удалён: не удалось сохранить список скачанного. Нет доступа к файлу или папке.');
    await element(d, row('Оставшийся трек'), 'the track still listed', 'xpath');
    assert.ok(fs.existsSync(path.join(music, 'kept.mp3')));
    lockFolder(data, false);
    // What the next start reads lists it too.
    await d.waitFor(
      () => JSON.parse(fs.readFileSync(path.join(data, 'downloads.json'), 'utf8')).tracks.some((t) => t.localId === 'kept'),
      { what: 'the store listing the track' },
    );
  });
});
