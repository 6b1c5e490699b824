// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountEachTest } from '../testing/dom';
import { ModalDialog } from './ModalDialog';

const mounted = mountEachTest();

const key = (el: Element, k: string) =>
  act(() => el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })));
const press = (el: Element, type: 'mousedown' | 'click') =>
  act(() => el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true })));

describe('ModalDialog', () => {
  it('opens without the modal call, over a layer, with the marked field focused', async () => {
    const showModal = vi.fn();
    HTMLDialogElement.prototype.showModal = showModal;
    await mounted.render(
      <ModalDialog title="Новый плейлист" onClose={() => undefined}>
        <input data-autofocus />
      </ModalDialog>,
    );
    const dialog = mounted.container.querySelector('.modal-layer > dialog.modal')!;
    expect(dialog.hasAttribute('open')).toBe(true);
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(showModal).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(dialog.querySelector('input'));
  });

  it('closes on Escape, the close button and a click beside the box, not on a drag out of it', async () => {
    const onClose = vi.fn();
    await mounted.render(
      <ModalDialog title="Очередь" onClose={onClose}>
        <p>Текст</p>
      </ModalDialog>,
    );
    const layer = mounted.container.querySelector('.modal-layer')!;
    const text = layer.querySelector('p')!;
    press(text, 'mousedown');
    press(layer, 'click');
    expect(onClose).not.toHaveBeenCalled();
    press(layer, 'mousedown');
    press(layer, 'click');
    expect(onClose).toHaveBeenCalledTimes(1);
    await key(text, 'Escape');
    expect(onClose).toHaveBeenCalledTimes(2);
    act(() => layer.querySelector<HTMLButtonElement>('button[aria-label="Закрыть"]')!.click());
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['the innermost of two closes', false, 1],
    ['a busy innermost keeps both open', true, 0],
  ])('Escape, with the focus fallen to the page: %s', async (_, busy, innerCalls) => {
    const outer = vi.fn();
    const inner = vi.fn();
    await mounted.render(
      <ModalDialog title="Настройки" onClose={outer}>
        <ModalDialog title="Подтверждение" onClose={inner} busy={busy}>
          <button type="button">Да</button>
        </ModalDialog>
      </ModalDialog>,
    );
    await key(document.body, 'Escape');
    expect(inner).toHaveBeenCalledTimes(innerCalls);
    expect(outer).not.toHaveBeenCalled();
  });

  it('takes the focus back when it leaves for the window behind, and gives it back on closing', async () => {
    const outside = document.createElement('button');
    document.body.appendChild(outside);
    outside.focus();
    await mounted.render(
      <ModalDialog title="Очередь" onClose={() => undefined}>
        <p>Текст</p>
      </ModalDialog>,
    );
    const dialog = mounted.container.querySelector('dialog')!;
    expect(document.activeElement).toBe(dialog);
    act(() => outside.focus());
    expect(document.activeElement).toBe(dialog);
    await mounted.render(<p>Закрыто</p>);
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });
});
