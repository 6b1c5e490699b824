// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { closeMenus, inAppLinkPath, layoutKeyAction } from './layoutKeys';

document.body.innerHTML = `
  <input id="field" /><div id="page"><a id="in" href="/library">x</a><a id="out" href="https://elsewhere.test/x">y</a></div>
  <div contenteditable="true" id="edit"></div>
  <div data-owns-space tabindex="0" id="lyrics"><p id="line">a</p></div><section role="dialog" id="full"></section>
  <details open id="m1"><summary id="s1">a</summary></details><details open id="m2"><summary>b</summary></details>`;
const el = (id: string) => document.getElementById(id)!;
const key = (key: string, target: Element, ctrlKey = false) => ({
  key,
  code: key === ' ' ? 'Space' : key,
  ctrlKey,
  metaKey: false,
  target,
});

describe('layout keys', () => {
  it.each([
    ['Space on the page', key(' ', el('page')), 'toggle'],
    ['Space in a field', key(' ', el('field')), null],
    ['Space in an editable', key(' ', el('edit')), null],
    ['Ctrl+K in a field', key('K', el('field'), true), 'search'],
    ['Escape in a field', key('Escape', el('field')), 'close-menus'],
    ['Ctrl+Right', key('ArrowRight', el('page'), true), 'next'],
    ['Ctrl+Left', key('ArrowLeft', el('page'), true), 'previous'],
    ['Ctrl+Space', key(' ', el('page'), true), null],
    ['Space in the lyrics', key(' ', el('lyrics')), null],
    ['Space inside the lyrics', key(' ', el('line')), null],
    ['Ctrl+Right in the lyrics', key('ArrowRight', el('lyrics'), true), 'next'],
    ['Space in a dialog section', key(' ', el('full')), null],
    ['a letter', key('a', el('page')), null],
  ])('%s', (_name, event, action) => {
    expect(layoutKeyAction(event as never)).toBe(action);
  });

  it('a press closes the open menus that do not hold it', () => {
    closeMenus(document, el('s1'));
    expect(el('m1').hasAttribute('open')).toBe(true);
    expect(el('m2').hasAttribute('open')).toBe(false);
  });
});

describe('links in the shell', () => {
  const click = (target: Element, extra: Partial<MouseEvent> = {}) =>
    ({
      button: 0,
      ctrlKey: false,
      metaKey: false,
      shiftKey: false,
      altKey: false,
      defaultPrevented: false,
      target,
      ...extra,
    }) as MouseEvent;
  const here = 'zvk-app://localhost/home';

  it.each([
    ['Ctrl+click on an in-app link', click(el('in'), { ctrlKey: true }), true, '/library'],
    ['Shift+click on an in-app link', click(el('in'), { shiftKey: true }), true, '/library'],
    ['middle click on an in-app link', click(el('in'), { button: 1 }), true, '/library'],
    ['plain click', click(el('in')), true, null],
    ['Ctrl+click on an outside link', click(el('out'), { ctrlKey: true }), true, null],
    ['Ctrl+click in a browser', click(el('in'), { ctrlKey: true }), false, null],
  ])('%s', (_name, event, inShell, path) => {
    expect(inAppLinkPath(event, here, inShell)).toBe(path);
  });
});
