// How the program draws its own controls, read from screenshots of the real window:
// the equaliser's band sliders show their tracks, and the library's closed selects
// wear the interface's colours rather than the system's grey button.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, repo } from './lib/driver.mjs';
import { byText, element, pageReady, signIn } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const { PNG } = createRequire(path.join(repo, 'web/package.json'))('pngjs');

/** The window's page as pixels: `at(x, y)` in CSS pixels answers [r, g, b]. */
async function shot(d) {
  // WebKitWebDriver's picture waits for the next rendering update, which a still page never
  // makes: a one-pixel dot in a corner changes shortly after the request is on its way.
  await d.execute(`let dot = document.getElementById('shot-dot');
    if (!dot) {
      dot = document.body.appendChild(document.createElement('div'));
      dot.id = 'shot-dot';
      dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;background:#000;opacity:0.01';
    }
    setTimeout(() => (dot.style.opacity = dot.style.opacity === '0.01' ? '0.02' : '0.01'), 150);`);
  const png = PNG.sync.read(Buffer.from(await d.request('GET', d.s('/screenshot')), 'base64'));
  const scale = png.width / (await d.execute('return window.innerWidth;'));
  const at = (x, y) => {
    const i = (Math.round(y * scale) * png.width + Math.round(x * scale)) * 4;
    return [png.data[i], png.data[i + 1], png.data[i + 2]];
  };
  return { at };
}

const distance = (a, b) => Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]);

describe('controls as the program draws them', { skip: !service.available && 'needs the stand-in service' }, () => {
  let d;
  before(async () => {
    d = await Driver.start();
    await pageReady(d);
    await signIn(d);
  });
  after(() => d?.quit());

  it('the equaliser opened from the player menu shows a drawn track along each of its ten band sliders', async () => {
    await d.click(await element(d, "footer.player-bar button[aria-label='Настройки плеера']", 'the player menu'));
    await d.click(await element(d, byText('button', 'Эквалайзер'), 'the equaliser item', 'xpath'));
    await element(d, 'dialog.eq-dialog[open]', 'the equaliser dialog');
    try {
      await bandsDrawn();
    } finally {
      await d.click(await element(d, "dialog.eq-dialog button[aria-label='Закрыть']", 'the close button'));
    }
  });

  async function bandsDrawn() {
    await d.click(await element(d, byText('button', 'Сбросить настройки'), 'the reset button', 'xpath'));
    // Let the dialog's opening settle before the picture.
    await d.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
    // The band sliders' boxes on the page (turned or not, the box is what is on screen).
    const boxes = await d.execute(`return [...document.querySelectorAll('dialog.eq-dialog .eq-bands input[type=range]')].map((el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, top: r.top, bottom: r.bottom, height: r.height, value: Number(el.value) };
    });`);
    assert.equal(boxes.length, 10);
    const { at } = await shot(d);
    for (const [i, box] of boxes.entries()) {
      assert.ok(box.height >= 100, `band ${i} stands upright (${box.height} px high)`);
      assert.equal(box.value, 0);
      // Sample the slider's axis away from the knob in the middle, against the dialog 12 px aside.
      let drawn = 0;
      let samples = 0;
      for (const part of [0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9]) {
        const y = box.top + box.height * part;
        samples += 1;
        if (distance(at(box.x, y), at(box.x + 12, y)) >= 40) drawn += 1;
      }
      assert.ok(drawn >= samples - 1, `band ${i}: a track is drawn along the slider (${drawn} of ${samples} points differ from the dialog)`);
      // Below the knob the track is filled with the accent colour (gain 0 fills the lower half).
      const [r, g, b] = at(box.x, box.top + box.height * 0.8);
      assert.ok(r > 120 && b > 180 && g < 140, `band ${i}: the lower half is filled (${[r, g, b]})`);
    }
  }

  it("the library's closed source select wears the interface's dark field, not the system button", async () => {
    const select = await element(d, "select[aria-label='Источник треков']", 'the track source select');
    const box = await d.execute(`const r = arguments[0].getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };`, [{ 'element-6066-11e4-a52e-4f735466cecf': select }]);
    const { at } = await shot(d);
    const inside = at(box.left + 5, box.top + box.height / 2);
    assert.ok(distance(inside, [0x17, 0x15, 0x1b]) <= 24, `the field is the interface's dark colour (${inside})`);
  });
});
