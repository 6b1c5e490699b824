import { describe, expect, it } from 'vitest';
import { CODE_MESSAGES, EXACT_MESSAGES, TRACK_UNPLAYABLE_MESSAGE, apiUserMessage } from './messages';

describe('apiUserMessage', () => {
  it.each([
    [
      413,
      'NOT_FOUND',
      'Track was not found',
      'Файл слишком большой для сервера. Выберите изображение меньшего размера.',
    ],
    [413, '', '', 'Файл слишком большой для сервера. Выберите изображение меньшего размера.'],
    [404, 'NOT_FOUND', 'Track was not found', 'Трек не найден.'],
    [404, 'NOT_FOUND', '  Track was not found  ', 'Трек не найден.'],
    [401, 'UNAUTHORIZED', 'Unauthorized', 'Требуется авторизация.'],
    [401, 'UNAUTHORIZED', 'Some other English text', 'Требуется авторизация. Войдите в аккаунт снова.'],
    [422, 'BAD_REQUEST', 'SoundCloud track has no playable stream URL', TRACK_UNPLAYABLE_MESSAGE],
    [429, 'RATE_LIMITED', 'Too many requests from this client', 'Слишком много запросов. Попробуйте позже.'],
    [502, 'X', 'soundcloud resolve timed out', 'SoundCloud не ответил вовремя. Попробуйте позже.'],
    [502, 'X', 'SoundCloud API returned 503', 'SoundCloud временно недоступен. Попробуйте позже.'],
    [502, 'X', 'SoundCloud lookup failed', 'Не удалось получить данные из SoundCloud.'],
    [502, 'X', 'Remote HLS playlist timed out', 'Сервер с аудио не ответил вовремя. Попробуйте позже.'],
    [502, 'X', 'Remote media server returned 404', 'Не удалось получить аудиоданные.'],
    [502, 'X', 'Remote media request failed: reset', 'Не удалось загрузить аудиоданные.'],
    [502, 'X', 'Genius search returned 500', 'Не удалось получить текст песни из Genius.'],
    [502, 'X', 'LRCLIB returned 429', 'Не удалось получить текст песни из LRCLIB.'],
    [
      400,
      'X',
      'SoundCloud collections are limited to 500 tracks',
      'В этой подборке SoundCloud слишком много треков для импорта.',
    ],
    [400, 'X', 'SoundCloud collections are limited to 500 tracks, sorry', 'Ошибка сервера (400).'],
    [400, 'VALIDATION_ERROR', 'Имя слишком длинное', 'Имя слишком длинное'],
    [400, 'VALIDATION_ERROR', '  Ёж  ', 'Ёж'],
    [409, 'CONFLICT', 'Version mismatch', 'Конфликт данных. Обновите экран и повторите попытку.'],
    [502, 'UPSTREAM_WEIRD', 'Gateway exploded', 'Ошибка сервера (502).'],
    [500, 'HTTP_ERROR', 'plain english body', 'Не удалось выполнить запрос к серверу.'],
    [400, 'toString', 'x', 'Ошибка сервера (400).'],
    [
      502,
      'HTTP_ERROR',
      '<!DOCTYPE html><html><head><title>Сервис временно недоступен</title>',
      'Сервер вернул неожиданный ответ (502).',
    ],
    [200, 'INVALID_RESPONSE', '<html><body>Вход в сеть Wi-Fi</body></html>', 'Сервер вернул неожиданный ответ.'],
    [
      200,
      'INVALID_JSON',
      'Server returned invalid JSON: {"data":[{"title":"Привет',
      'Сервер получил или вернул некорректные данные.',
    ],
    [
      502,
      'INVALID_JSON',
      'Server returned invalid JSON: Ошибка шлюза',
      'Сервер получил или вернул некорректные данные.',
    ],
    [400, 'X', 'constructor', 'Ошибка сервера (400).'],
  ])('%i %s %j', (status, code, message, expected) => {
    expect(apiUserMessage(status, code, message)).toBe(expected);
  });

  it('has 69 exact rows and 16 codes, every text a Russian sentence with a full stop', () => {
    expect(Object.keys(EXACT_MESSAGES)).toHaveLength(69);
    expect(Object.keys(CODE_MESSAGES)).toHaveLength(16);
    for (const text of [...Object.values(EXACT_MESSAGES), ...Object.values(CODE_MESSAGES)]) {
      expect(text).toMatch(/[А-Яа-яЁё]/);
      expect(text.endsWith('.')).toBe(true);
    }
  });
});
