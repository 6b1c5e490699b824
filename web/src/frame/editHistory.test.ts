// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { forgetEditHistory, watchEditHistory } from './editHistory';

// How often the page's history was forgotten.
let forgotten: number;
let stop: () => void;

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function field(html: string): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = html;
  document.body.appendChild(box);
  return box.firstElementChild as HTMLElement;
}

function type(target: HTMLElement): void {
  target.dispatchEvent(new Event('input', { bubbles: true }));
}

// Takes the element out of the page and lets the watcher see it go.
async function leave(target: Element): Promise<void> {
  target.remove();
  await settle();
}

beforeEach(() => {
  forgotten = 0;
  stop = watchEditHistory(document, () => {
    forgotten++;
  });
});

afterEach(() => {
  stop();
  document.body.innerHTML = '';
});

describe('watchEditHistory', () => {
  it('forgets the history once the field typed into leaves', async () => {
    const input = field('<input type="password">');
    type(input);
    await settle();
    expect(forgotten).toBe(0);

    await leave(input.parentElement!);
    expect(forgotten).toBe(1);
  });

  it('keeps the history while another field typed into is still shown', async () => {
    const dialogField = field('<textarea></textarea>');
    const search = field('<input type="search">');
    type(dialogField);
    type(search);

    await leave(dialogField);
    expect(forgotten).toBe(0);

    await leave(search);
    expect(forgotten).toBe(1);
  });

  it.each([
    ['a field never typed into', '<input type="text">', false],
    ['a slider', '<input type="range">', true],
    ['a checkbox', '<input type="checkbox">', true],
  ])('does not clear for %s', async (_what, html, typed) => {
    const control = field(html);
    if (typed) type(control);
    await leave(control);
    expect(forgotten).toBe(0);
  });

  it('counts an editable element as a field', async () => {
    const editable = field('<div contenteditable="true"></div>');
    // jsdom has no isContentEditable: give it what a browser computes.
    Object.defineProperty(editable, 'isContentEditable', { value: true });
    type(editable);
    await leave(editable);
    expect(forgotten).toBe(1);
  });

  it('keeps a field moved within the page, and watches again after a clear', async () => {
    const input = field('<input type="email">');
    const other = field('<span></span>');
    type(input);
    other.parentElement!.appendChild(input);
    await settle();
    expect(forgotten).toBe(0);

    await leave(input);
    expect(forgotten).toBe(1);

    const next = field('<input type="text">');
    type(next);
    await leave(next);
    expect(forgotten).toBe(2);
  });

  it('stops with its returned function', async () => {
    stop();
    const input = field('<input type="text">');
    type(input);
    await leave(input);
    expect(forgotten).toBe(0);
  });
});

describe('forgetEditHistory', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('loads one hidden frame with new markup each time, and a new frame once the old one is gone', () => {
    forgetEditHistory(document);
    const frame = document.querySelector('iframe')!;
    expect(frame.hidden).toBe(true);
    expect(frame.tabIndex).toBe(-1);
    expect(frame.hasAttribute('srcdoc')).toBe(true);
    expect(frame.hasAttribute('src')).toBe(false);
    const first = frame.srcdoc;

    forgetEditHistory(document);
    expect(document.querySelectorAll('iframe')).toHaveLength(1);
    expect(document.querySelector('iframe')).toBe(frame);
    expect(frame.srcdoc).not.toBe(first);

    frame.remove();
    forgetEditHistory(document);
    expect(document.querySelectorAll('iframe')).toHaveLength(1);
    expect(document.querySelector('iframe')).not.toBe(frame);
  });
});
