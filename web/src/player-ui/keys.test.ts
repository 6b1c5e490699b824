import { describe, expect, it } from 'vitest';
import { playerKeyAction } from './keys';

describe('public player keys', () => {
  const target = (inside: boolean) =>
    ({ closest: () => (inside ? {} : null), isContentEditable: false }) as unknown as EventTarget;
  const key = (key: string, extra: Partial<KeyboardEvent> = {}) =>
    ({
      key,
      code: key === ' ' ? 'Space' : key,
      ctrlKey: false,
      defaultPrevented: false,
      target: target(false),
      ...extra,
    }) as KeyboardEvent;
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
