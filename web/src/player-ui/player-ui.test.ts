import { describe, expect, it } from 'vitest';
import {
  bandCaption,
  formatTime,
  gainText,
  imageProblem,
  jumpDirection,
  requestedNavWidth,
  requestedQueueWidth,
  sleepMinutesValid,
  splitDataUrl,
  storedNavWidth,
  storedQueueWidth,
  widthForDoubleClick,
  widthForDrag,
  widthForKey,
  normalizeWidth,
} from './format';
import { playerKeyAction } from './keys';

describe('formatTime', () => {
  it.each<[number | null | undefined, string]>([
    [0, '0:00'],
    [5.9, '0:05'],
    [59.99, '0:59'],
    [60, '1:00'],
    [605, '10:05'],
    [3725, '62:05'],
    [undefined, '0:00'],
    [null, '0:00'],
    [Number.NaN, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
    [-3, '0:00'],
  ])('%s s → %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe('panel widths', () => {
  it.each<[unknown, number]>([
    [208, 208],
    [130, 72],
    [131, 180],
    [100, 72],
    [500, 320],
    [250, 250],
    ['wide', 208],
    [null, 208],
  ])('a stored navigation width %j reads as %d', (stored, width) => {
    expect(storedNavWidth(stored)).toBe(width);
  });

  it.each<[unknown, number]>([
    [300, 300],
    [100, 260],
    [999, 420],
    [undefined, 300],
  ])('a stored queue width %j reads as %d', (stored, width) => {
    expect(storedQueueWidth(stored)).toBe(width);
  });

  it.each([
    [129, 72],
    [130, 180],
    [150, 180],
    [250, 250],
    [400, 320],
  ])('a requested navigation width %d becomes %d', (asked, width) => {
    expect(requestedNavWidth(asked)).toBe(width);
  });

  it.each([
    [200, 260],
    [333, 333],
    [500, 420],
  ])('a requested queue width %d becomes %d', (asked, width) => {
    expect(requestedQueueWidth(asked)).toBe(width);
  });

  it.each<['left' | 'right', number, string, number | null]>([
    ['left', 180, 'ArrowLeft', 180],
    ['left', 208, 'ArrowLeft', 198],
    ['left', 208, 'ArrowRight', 218],
    ['left', 72, 'ArrowRight', 180],
    ['left', 72, 'ArrowLeft', 72],
    ['left', 250, 'Home', 72],
    ['left', 250, 'End', 320],
    ['right', 300, 'ArrowRight', 290],
    ['right', 300, 'ArrowLeft', 310],
    ['right', 300, 'Home', 260],
    ['right', 300, 'End', 420],
    ['right', 260, 'ArrowRight', 260],
    ['left', 208, 'Enter', null],
  ])('%s resizer at %d: %s asks for %j', (side, width, key, expected) => {
    const asked = widthForKey(side, width, key);
    expect(asked === null ? null : normalizeWidth(side, asked)).toBe(expected);
  });

  it('a double click switches the navigation between 208 and 72 and is ignored for the queue', () => {
    expect(widthForDoubleClick('left', 72)).toBe(208);
    expect(widthForDoubleClick('left', 100)).toBe(208);
    expect(widthForDoubleClick('left', 180)).toBe(72);
    expect(widthForDoubleClick('right', 300)).toBeNull();
  });

  it('dragging widens the navigation rightwards and the queue leftwards', () => {
    expect(normalizeWidth('left', widthForDrag('left', 208, -79))).toBe(72);
    expect(normalizeWidth('left', widthForDrag('left', 208, -58))).toBe(180);
    expect(normalizeWidth('right', widthForDrag('right', 300, -50))).toBe(350);
    expect(normalizeWidth('right', widthForDrag('right', 300, 80))).toBe(260);
  });
});

describe('queue jump', () => {
  const area = { top: 100, bottom: 500 };
  it.each<[{ top: number; bottom: number }, 'up' | 'down' | null]>([
    [{ top: 40, bottom: 90 }, 'up'],
    [{ top: 54, bottom: 104 }, 'up'],
    [{ top: 55, bottom: 105 }, null],
    [{ top: 300, bottom: 350 }, null],
    [{ top: 495, bottom: 545 }, null],
    [{ top: 496, bottom: 546 }, 'down'],
    [{ top: 600, bottom: 650 }, 'down'],
  ])('a row at %j → %s', (row, direction) => {
    expect(jumpDirection(row, area)).toBe(direction);
  });
});

describe('dialog rules', () => {
  it.each([
    [{ type: 'image/png', size: 10 * 1024 * 1024 }, null],
    [{ type: 'image/jpeg', size: 1 }, null],
    [{ type: 'image/webp', size: 1 }, null],
    [{ type: 'image/png', size: 10 * 1024 * 1024 + 1 }, 'Выберите PNG, JPEG или WebP размером до 10 МБ.'],
    [{ type: 'image/gif', size: 10 }, 'Выберите PNG, JPEG или WebP размером до 10 МБ.'],
    [{ type: '', size: 10 }, 'Выберите PNG, JPEG или WebP размером до 10 МБ.'],
  ])('photo %j → %j', (file, problem) => {
    expect(imageProblem(file)).toBe(problem);
  });

  it('splits a data address into its type and payload', () => {
    expect(splitDataUrl('data:image/png;base64,iVBO=')).toEqual({ mimeType: 'image/png', dataBase64: 'iVBO=' });
    expect(splitDataUrl('data:text/plain,hello')).toBeNull();
  });

  it.each([
    [1, true],
    [720, true],
    [30.5, true],
    [0, false],
    [721, false],
    [Number.NaN, false],
    [Number.POSITIVE_INFINITY, false],
  ])('sleep minutes %d valid: %s', (m, ok) => {
    expect(sleepMinutesValid(m)).toBe(ok);
  });

  it.each([
    [31, '31'],
    [500, '500'],
    [1000, '1k'],
    [16000, '16k'],
  ])('band %d Hz is captioned %s', (hz, text) => {
    expect(bandCaption(hz)).toBe(text);
  });

  it.each([
    [3, '+3 dB'],
    [0, '0 dB'],
    [-12, '-12 dB'],
  ])('gain %d reads %s', (db, text) => {
    expect(gainText(db)).toBe(text);
  });
});

describe('public player keys', () => {
  const target = (inside: boolean) => ({ closest: () => (inside ? {} : null), isContentEditable: false }) as unknown as EventTarget;
  const key = (key: string, extra: Partial<KeyboardEvent> = {}) =>
    ({ key, code: key === ' ' ? 'Space' : key, ctrlKey: false, defaultPrevented: false, target: target(false), ...extra }) as KeyboardEvent;
  it.each<[string, KeyboardEvent, string | null]>([
    ['Space', key(' '), 'toggle'],
    ['Ctrl+ArrowRight', key('ArrowRight', { ctrlKey: true }), 'next'],
    ['Ctrl+ArrowLeft', key('ArrowLeft', { ctrlKey: true }), 'previous'],
    ['ArrowRight alone', key('ArrowRight'), null],
    ['Space inside a field', key(' ', { target: target(true) }), null],
    ['an event already handled', key(' ', { defaultPrevented: true }), null],
  ])('%s → %s', (_name, event, action) => {
    expect(playerKeyAction(event)).toBe(action);
  });
});
