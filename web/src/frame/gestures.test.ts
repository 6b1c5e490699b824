// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { blockBrowserGestures, installTitleBarDragging, isBlockedKey, titleBarAction } from './gestures';

describe('isBlockedKey', () => {
  it.each([
    [{ key: 'F5', ctrlKey: false, metaKey: false }, true],
    [{ key: 'r', ctrlKey: true, metaKey: false }, true],
    [{ key: 'R', ctrlKey: false, metaKey: true }, true],
    [{ key: '+', ctrlKey: true, metaKey: false }, true],
    [{ key: '=', ctrlKey: true, metaKey: false }, true],
    [{ key: '-', ctrlKey: false, metaKey: true }, true],
    [{ key: '0', ctrlKey: true, metaKey: false }, true],
    [{ key: 'r', ctrlKey: false, metaKey: false }, false],
    [{ key: '0', ctrlKey: false, metaKey: false }, false],
    [{ key: 'f', ctrlKey: true, metaKey: false }, false],
  ])('%o → %s', (event, blocked) => {
    expect(isBlockedKey(event)).toBe(blocked);
  });
});

describe('browser gestures', () => {
  it('suppresses reload keys, ctrl+wheel, the context menu and file drops', () => {
    blockBrowserGestures(document);
    const fire = (event: Event) => {
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(fire(new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true }))).toBe(false);
    expect(fire(new WheelEvent('wheel', { ctrlKey: true, bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(new WheelEvent('wheel', { bubbles: true, cancelable: true }))).toBe(false);
    expect(fire(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(new Event('drop', { bubbles: true, cancelable: true }))).toBe(true);
  });
});

describe('title bar dragging', () => {
  document.body.innerHTML = `
    <div class="titlebar"><span id="space">x</span>
      <div class="window-controls"><span id="ctl">c</span></div>
      <button id="btn"><i id="icon"></i></button>
    </div>
    <div class="public-header"><span id="pub">p</span></div>
    <div id="outside"></div>`;
  const el = (id: string) => document.getElementById(id);

  it.each([
    ['space', 0, 1, 'drag'],
    ['space', 0, 2, 'maximize'],
    ['space', 2, 1, null],
    ['pub', 0, 1, 'drag'],
    ['ctl', 0, 1, null],
    ['icon', 0, 1, null],
    ['outside', 0, 1, null],
  ])('press on #%s (button %i, count %i) → %s', (id, button, detail, expected) => {
    expect(titleBarAction(el(id), button, detail)).toBe(expected);
  });

  it('sends the window commands on presses', () => {
    const invoke = vi.fn(() => Promise.resolve());
    installTitleBarDragging(invoke, document);
    el('space')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    el('space')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }));
    el('btn')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    expect(invoke.mock.calls.map((c) => (c as unknown[])[0])).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|toggle_maximize',
    ]);
  });
});
