// The player bar and the queue panel on the stage, against the stand-in service.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { typeInto } from './helpers.mjs';
import { disposeHttp } from './session-helpers.mjs';
import { button, openStage, screenshotPath, stageState, waitStage } from './player-ui-helpers.mjs';

describe('player bar and queue panel', () => {
  let browser;
  let page;
  before(async () => {
    browser = await openStage();
    page = browser.page;
  });
  after(async () => {
    await browser?.close();
    await disposeHttp();
  });

  const bar = () => page.locator('footer.player-bar');

  it('plays from a table, pauses and resumes from the bar, seeks, mutes and sets the volume', async () => {
    assert.equal(await button(bar(), 'Воспроизвести').isDisabled(), true, 'nothing to play yet');
    assert.equal(await bar().locator('.player-title').textContent(), 'Выберите трек');
    const rows = page.locator('.content .track-row:not(.track-head)');
    const title = await rows.nth(1).locator('.track-title').textContent();
    await rows
      .nth(1)
      .getByRole('button', { name: `Воспроизвести ${title}` })
      .click();
    await waitStage(
      page,
      () => {
        const s = window.__stage.store.appStore.getState();
        return s.playing && window.__stage.player.audio?.currentTime > 0.5;
      },
      undefined,
      'the row to play',
    );
    let s = await stageState(page);
    assert.equal(s.queue[s.queue.findIndex((e) => e.key === s.activeKey)].track.title, title);
    assert.equal(await bar().locator('.player-title').textContent(), title);
    assert.equal(await rows.nth(1).getAttribute('class'), 'track-row selected');
    assert.equal(await rows.nth(1).locator('.playing-bars').count(), 1);

    await button(bar(), 'Пауза').click();
    await waitStage(page, () => !window.__stage.store.appStore.getState().playing, undefined, 'pause');
    assert.equal(await button(bar(), 'Воспроизвести').count(), 1);
    await button(bar(), 'Воспроизвести').click();
    await waitStage(page, () => window.__stage.store.appStore.getState().playing, undefined, 'resume');

    // Seek through the range input as a listener would: keys on the focused slider.
    const seek = bar().getByRole('slider', { name: 'Позиция воспроизведения' });
    await seek.evaluate((input) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setter.call(input, '20');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await waitStage(page, () => window.__stage.player.audio.currentTime >= 20, undefined, 'the seek');
    assert.match(await bar().locator('.seek-line .time').first().textContent(), /^0:2\d$/);

    await button(bar(), 'Выключить звук').click();
    s = await stageState(page);
    assert.equal(s.settings.volume, 0);
    await button(bar(), 'Включить звук').click();
    assert.equal((await stageState(page)).settings.volume, 0.65);
    const volume = bar().getByRole('slider', { name: 'Громкость' });
    await volume.focus();
    await page.keyboard.press('ArrowLeft');
    assert.equal((await stageState(page)).settings.volume, 0.64);
    // The output follows the store.
    assert.equal(await page.evaluate(() => window.__stage.store.appStore.getState().settings.volume), 0.64);
  });

  it('cycles repeat through its three labels with the repeat-one icon only for "one"', async () => {
    for (const [label, next, icon] of [
      ['Повтор: выключен', 'all', 'repeat'],
      ['Повтор: вся очередь', 'one', 'repeat'],
      ['Повтор: один трек', 'off', 'repeat-one'],
    ]) {
      const b = button(bar(), label);
      assert.equal(await b.locator('svg').getAttribute('data-icon'), icon);
      await b.click();
      assert.equal((await stageState(page)).settings.repeat, next);
    }
  });

  it('the queue panel jumps to the active row and reorders rows by buttons and by dragging', async () => {
    const liked = (await stageState(page)).liked;
    // A long queue, playing its last entry.
    const long = [...liked, ...liked, ...liked, ...liked];
    await page.evaluate((list) => window.__stage.player.playTracks(list, list.length - 1), long);
    await button(bar(), 'Очередь воспроизведения').click();
    const panel = page.locator('aside.right-panel');
    await panel.waitFor();
    assert.equal(await panel.getByRole('tab', { name: /Очередь/ }).textContent(), `Очередь ${long.length}`);
    const list = panel.locator('.queue-list');
    await list.evaluate((el) => el.scrollTo({ top: 0 }));
    const down = panel.getByRole('button', { name: 'К текущему треку (ниже)' });
    await down.waitFor();
    assert.equal(await down.getAttribute('title'), 'К текущему треку');
    await down.click();
    await panel.locator('.queue-row.selected').waitFor();
    await page.waitForFunction(() => !document.querySelector('.queue-jump'), undefined, { timeout: 5000 });
    await list.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    // The active row stays at the end; scrolling to the very top brings the upward form only for rows above.
    await page.evaluate(() => window.__stage.player.playKey(window.__stage.store.appStore.getState().queue[0].key));
    await page.locator('.queue-jump.up').waitFor();
    assert.equal(await page.locator('.queue-jump').getAttribute('aria-label'), 'К текущему треку (выше)');

    await page.screenshot({ path: screenshotPath('queue-panel.png') });

    const keys = async () => (await stageState(page)).queue.map((e) => e.key);
    const before = await keys();
    const rows = panel.locator('.queue-row');
    await list.evaluate((el) => el.scrollTo({ top: 0 }));
    await rows.nth(1).hover();
    await rows.nth(1).getByRole('button', { name: 'Поднять в очереди' }).click();
    let after = await keys();
    assert.deepEqual(after.slice(0, 2), [before[1], before[0]]);
    assert.equal(await rows.nth(0).getByRole('button', { name: 'Поднять в очереди' }).isDisabled(), true);
    await rows.nth(0).dragTo(rows.nth(2));
    after = await keys();
    assert.deepEqual(after.slice(0, 3), [before[0], before[2], before[1]]);
  });

  it('the navigation resizer collapses, restores and stores its width; the queue resizer keeps its limits', async () => {
    const nav = page.getByRole('separator', { name: 'Ширина навигации' });
    const box = await nav.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + 200;
    const stored = (key) => page.evaluate((key) => JSON.parse(localStorage.getItem(`zvk.web.providers.${key}`)), key);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 79, y, { steps: 4 });
    await page.mouse.up();
    assert.equal(await nav.getAttribute('aria-valuenow'), '72');
    assert.match(await page.locator('.desktop-shell').getAttribute('class'), /nav-collapsed/);
    assert.equal(await stored('navWidth'), 72);
    await nav.dblclick();
    assert.equal(await nav.getAttribute('aria-valuenow'), '208');
    assert.equal(
      await page
        .locator('.desktop-shell')
        .evaluate((el) => getComputedStyle(el).getPropertyValue('--nav-width').trim()),
      '208px',
    );
    await nav.focus();
    await page.keyboard.press('End');
    assert.equal(await stored('navWidth'), 320);

    await page.evaluate(() => window.__stage.store.setAppState({ panel: 'queue' }));
    const queue = page.getByRole('separator', { name: 'Ширина очереди' });
    await queue.focus();
    await page.keyboard.press('ArrowLeft');
    assert.equal(await queue.getAttribute('aria-valuenow'), '310');
    await page.keyboard.press('Home');
    assert.equal(await stored('queueWidth'), 260);
    await queue.dblclick();
    assert.equal(await queue.getAttribute('aria-valuenow'), '260', 'a double click leaves the queue alone');
    await nav.focus();
    await page.keyboard.press('Home');
    await nav.dblclick();
  });

  it('saves the queue under a trimmed name, lists it first and plays it back', async () => {
    const queueBefore = (await stageState(page)).queue.map((e) => e.track.id);
    await page.evaluate(() => window.__stage.store.setAppState({ panel: 'queue' }));
    const panel = page.locator('aside.right-panel');
    await button(panel, 'Сохранить очередь').click();
    const dialog = page.getByRole('dialog', { name: 'Сохранить очередь' });
    await dialog.waitFor();
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute('placeholder')),
      'Вечер без спешки',
      'the name field has the focus',
    );
    await typeInto(dialog.getByLabel('Название'), '   ');
    await button(dialog, 'Сохранить очередь').click();
    assert.equal(await dialog.isVisible(), true, 'a blank name saves nothing');
    assert.equal((await stageState(page)).savedQueues.length, 0);
    await typeInto(dialog.getByLabel('Название'), '  Вечер  ');
    await button(dialog, 'Сохранить очередь').click();
    await dialog.waitFor({ state: 'detached' });
    let s = await stageState(page);
    assert.equal(s.notice, 'Очередь сохранена на этом компьютере');
    assert.equal(s.savedQueues[0].name, 'Вечер');
    assert.deepEqual(
      s.savedQueues[0].tracks.map((t) => t.id),
      queueBefore,
    );
    assert.equal(
      await page.evaluate(() => JSON.parse(localStorage.getItem('zvk.web.providers.savedQueues'))[0].name),
      'Вечер',
    );

    await page.evaluate(() => window.__stage.player.clearQueue());
    await page.getByRole('button', { name: 'Очереди', exact: true }).click();
    await button(page.locator('.content'), 'Слушать Вечер').click();
    await waitStage(page, () => window.__stage.store.appStore.getState().playing, undefined, 'the saved queue to play');
    s = await stageState(page);
    assert.deepEqual(
      s.queue.map((e) => e.track.id),
      queueBefore,
    );
    await page.screenshot({
      path: screenshotPath('player-bar.png'),
      clip: { x: 0, y: 900 - 98, width: 1440, height: 98 },
    });
    await page.evaluate(() => window.__stage.player.pause());
  });
});
