import { describe, expect, it } from 'vitest';
import { errorText } from './errorText';

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    ['an error with a message', new Error('Плейлист не найден'), 'Плейлист не найден'],
    ['an error without a message', new Error(''), 'запасной'],
    ['a thrown text', 'Command x not found', 'Command x not found'],
    ['an empty text', '', 'запасной'],
    ['nothing', undefined, 'запасной'],
    ['an object', { message: 'not an error' }, 'запасной'],
    ['a quiet failure', Object.assign(new Error('Сессия недействительна или истекла.'), { quiet: true }), ''],
  ])('%s', (_name, error, text) => {
    expect(errorText(error, 'запасной')).toBe(text);
  });

  it('falls back to the generic failure when the caller names none', () => {
    expect(errorText(null)).toBe('Не удалось выполнить действие');
  });
});
