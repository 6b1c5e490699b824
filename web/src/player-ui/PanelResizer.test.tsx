// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { panelWidthsRule, usePanelWidths } from './PanelResizer';

let root: Root;
let host: HTMLDivElement;
let widths: ReturnType<typeof usePanelWidths>;

// The frame as the layout draws it: dropped while hidden, drawn again when shown.
function Shell({ shown }: { shown: boolean }) {
  widths = usePanelWidths();
  return <div className="desktop-shell">{shown && <nav className="sidebar" />}</div>;
}

const sheets = () => [...document.head.querySelectorAll('style[data-panel-widths]')].map((s) => s.textContent);
const inlineCustomProperties = () =>
  [...document.querySelectorAll('[style]')].filter((e) => /--[a-z]/.test(e.getAttribute('style') ?? ''));

beforeEach(() => {
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('the panel widths', () => {
  it('reach the layout through one style rule, never as inline custom properties', () => {
    act(() => root.render(<Shell shown />));
    expect(sheets()).toEqual([panelWidthsRule(208, 300)]);
    for (let i = 0; i < 3; i++) {
      act(() => root.render(<Shell shown={false} />));
      act(() => root.render(<Shell shown />));
    }
    act(() => widths.setNavWidth(240));
    act(() => widths.setQueueWidth(999));
    expect(sheets()).toEqual([panelWidthsRule(240, 420)]);
    expect(inlineCustomProperties()).toEqual([]);
  });

  it('start from the stored widths after the layout is built again', () => {
    act(() => root.render(<Shell shown />));
    act(() => widths.setNavWidth(40));
    act(() => root.unmount());
    root = createRoot(host);
    act(() => root.render(<Shell shown />));
    expect(sheets()).toEqual([panelWidthsRule(72, 300)]);
  });
});
