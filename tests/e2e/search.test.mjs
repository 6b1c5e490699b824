// Search in the real program: Ctrl+K, a search link, and result links that never
// open a second window, whatever the click.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { Driver } from './lib/driver.mjs';
import { assetChunk, byText, element, pageReady, signIn } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const CONTROL = '\uE009';
const ENTER = '\uE007';
const ARTIST = 'Harbor Archive';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

describe('search in the real program', { skip: !service.available && 'needs the stand-in service' }, () => {
  let d;
  before(async () => {
    d = await Driver.start();
    await pageReady(d);
    await signIn(d);
  });
  after(async () => {
    await d?.quit();
  });

  const keys = (actions) => d.request('POST', d.s('/actions'), { actions });
  const field = () => element(d, '#music-search', 'the music field');
  const place = () => d.execute('return location.pathname + location.search');

  async function searchArtist() {
    await keys([
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: CONTROL },
          { type: 'keyDown', value: 'k' },
          { type: 'keyUp', value: 'k' },
          { type: 'keyUp', value: CONTROL },
        ],
      },
    ]);
    await d.waitFor(() => d.execute('return document.activeElement?.id === "music-search"'), {
      what: 'Ctrl+K to focus the music field',
    });
    await d.click(await element(d, byText('button', 'Spotify'), 'the Spotify tab', 'xpath'));
    const clear = await d.find('button[aria-label="Очистить поиск"]').catch(() => null);
    if (clear) await d.click(clear);
    await d.type(await field(), ARTIST + ENTER);
    await element(d, 'section[aria-label="Исполнители"] a.catalog-result-link', 'the artist in the results');
    // The link shown and on top where a listener would click it, the same element
    // on two looks in a row: the results are drawn anew as the query settles.
    const found = await d.waitFor(
      () =>
        d.execute(
          `const link = document.querySelector('section[aria-label="Исполнители"] a.catalog-result-link');
           const seen = window.__searchLink;
           window.__searchLink = link;
           if (!link || link !== seen) return null;
           link.scrollIntoView({ block: 'center', behavior: 'instant' });
           const r = link.getBoundingClientRect();
           const top = r.width > 0 && document.elementFromPoint(r.left + 24, r.top + r.height / 2);
           return top && link.contains(top) ? link : null;`,
        ),
      { what: 'the artist link shown and clickable' },
    );
    return found[ELEMENT];
  }

  it('Ctrl+K focuses the field; a result opens its page here on a plain, a Ctrl and a middle click', async () => {
    for (const press of [null, { key: CONTROL, button: 0 }, { key: null, button: 1 }]) {
      const link = await searchArtist();
      const href = await d.execute('return arguments[0].getAttribute("href")', [{ [ELEMENT]: link }]);
      if (!press) await d.click(link);
      else {
        const at = await d.execute(
          'const r = arguments[0].getBoundingClientRect(); return { x: Math.round(r.left + 24), y: Math.round(r.top + r.height / 2) };',
          [{ [ELEMENT]: link }],
        );
        const keyActions = press.key
          ? [{ type: 'keyDown', value: press.key }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: press.key }]
          : [{ type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }];
        await keys([
          { type: 'key', id: 'keyboard', actions: keyActions },
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pause' },
              { type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y },
              { type: 'pointerDown', button: press.button },
              { type: 'pointerUp', button: press.button },
              { type: 'pause' },
            ],
          },
        ]);
      }
      await element(d, byText('h1', ARTIST), `the artist page after ${JSON.stringify(press)}`, 'xpath');
      assert.equal(await place(), href.replace(/^\.?\//, '/'));
      assert.equal((await d.windowHandles()).length, 1, `one window after ${JSON.stringify(press)}`);
      const releases = await d.execute('return document.querySelectorAll("section[aria-label=\\"Релизы\\"] .catalog-release").length');
      assert.equal(releases, 8);
    }
  });

  it('a search link opens the full results of its query', async () => {
    // The search view reads its provider when it opens: leave it first.
    await d.click(await element(d, "//nav//button[normalize-space()='Моя музыка']", 'the library item', 'xpath'));
    await d.run('(await import(args[0])).writeStored("search-provider", "soundcloud"); return true;', [assetChunk('store')]);
    const opened = spawnSync('xdg-open', ['zvk://search?q=Lumen'], { encoding: 'utf8', timeout: 20000 });
    assert.equal(opened.status, 0, opened.stderr);
    await d.waitFor(async () => (await place()) === '/search?q=Lumen', { what: 'the search page', timeout: 20000 });
    await element(d, `section[aria-label="Треки"] .track-row`, 'the full results');
    assert.equal(await d.execute('return document.getElementById("music-search").value'), 'Lumen');
  });

  // The web view keeps the undo history of every field typed into until the page is left,
  // which this window never does: a field's history goes with the field.
  it('undo takes typing back in the field shown; a field gone, and the sign-in form, leave no undo history', async () => {
    const canUndo = () => d.execute("return document.queryCommandEnabled('undo')");
    assert.equal(await canUndo(), false, 'the sign-in form typed into and gone');

    await d.click(await element(d, "//nav//button[normalize-space()='Поиск']", 'the search item', 'xpath'));
    const clear = await d.find('button[aria-label="Очистить поиск"]').catch(() => null);
    if (clear) await d.click(clear);
    await d.type(await field(), 'Harb');
    assert.equal(await canUndo(), true, 'the search field shown keeps its history');
    // The editing command Ctrl+Z runs (the driver's key presses reach no key binding).
    await d.execute("document.execCommand('undo'); return true;");
    await d.waitFor(() => d.execute('return document.getElementById("music-search").value === ""'), {
      what: 'undo to take the typing back',
    });

    await d.type(await field(), 'Lum');
    await d.click(await element(d, "//nav//button[normalize-space()='Моя музыка']", 'the library item', 'xpath'));
    await d.waitFor(async () => !(await d.execute('return !!document.getElementById("music-search")')), {
      what: 'the search page left',
    });
    await d.waitFor(async () => !(await canUndo()), { what: 'the history of the field gone' });
    // The frame that clears it is never shown.
    const shownFrames = await d.execute(
      'return [...document.querySelectorAll("iframe")].filter((f) => f.getClientRects().length > 0).length',
    );
    assert.equal(shownFrames, 0);
  });
});
