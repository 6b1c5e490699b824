import { describe, expect, it } from 'vitest';
import { hlsErrorText, isTrustedStreamUrl, playbackErrorMessage, redactError } from './errors';

const LICENSE = 'Не удалось получить лицензию на воспроизведение. Попробуйте ещё раз позже';
const CLOSED = 'Доступ к треку закрыт или ссылка на поток устарела';
const GONE = 'Трек недоступен у источника: возможно, он удалён или скрыт в вашем регионе';
const LIMIT = 'Источник временно ограничил запросы. Подождите немного и повторите';
const SERVER = 'Сервер источника сейчас недоступен. Попробуйте позже';
const NETWORK = 'Не удалось загрузить трек: проверьте подключение к интернету';
const BROKEN = 'Не удалось воспроизвести этот трек: источник вернул неподдерживаемый или повреждённый поток';
const BLOCKED = 'Браузер заблокировал воспроизведение. Нажмите «Играть» ещё раз';
const OTHER = 'Не удалось воспроизвести трек';

describe('playbackErrorMessage', () => {
  it.each([
    ['Инициализация Widevine CDM: Error: Widevine пока недоступен', LICENSE],
    ['Запуск аудиопотока: Error: Лицензия Spotify: HTTP 500', SERVER],
    ['NotSupportedError: keySystem unsupported', LICENSE],
    ['EME: requestMediaKeySystemAccess', LICENSE],
    ['DRM error', LICENSE],
    ['HLS | networkError | fragLoadError | HTTP 403', CLOSED],
    ['HTTP401', CLOSED],
    ['Forbidden', CLOSED],
    ['HLS | networkError | manifestLoadError | HTTP 404', GONE],
    ['resource Gone', GONE],
    ['HTTP 429', LIMIT],
    ['Too Many Requests', LIMIT],
    ['HTTP 503', SERVER],
    ['Bad Gateway', SERVER],
    ['Сервер не отвечает', NETWORK],
    ['TypeError: Failed to fetch', NETWORK],
    ['HTML Audio: code=2; net::ERR_CONNECTION_RESET', NETWORK],
    ['HTML Audio: code=4; MEDIA_ELEMENT_ERROR: Format error', BROKEN],
    ['HTML Audio: code=3; PIPELINE_ERROR_DECODE', BROKEN],
    ['HLS | mediaError | bufferAppendError', BROKEN],
    ['NotAllowedError: play() failed because the user did not interact', BLOCKED],
    ['something odd', OTHER],
    // the first matching pattern wins
    ['HTTP 403 while fetching the license', LICENSE],
  ])('%s', (text, want) => {
    expect(playbackErrorMessage(text)).toBe(want);
  });
  it('reads error objects through the redaction', () => {
    expect(playbackErrorMessage(new TypeError('Failed to fetch'))).toBe(NETWORK);
  });
});

describe('redactError', () => {
  it.each([
    [new Error('boom'), 'Error: boom'],
    [new TypeError('x'), 'TypeError: x'],
    ['plain text', 'plain text'],
    [null, 'Неизвестная ошибка'],
    [undefined, 'Неизвестная ошибка'],
    [42, '42'],
    ['GET https://cdn.example.com/a/b.mp3?sig=secret failed', 'GET https://cdn.example.com/… failed'],
    ['at http://127.0.0.1:8443/api/x and https://h.test/y', 'at http://127.0.0.1:8443/… and https://h.test/…'],
    ['Authorization: Bearer abc.def.ghi', 'Authorization: [скрыто] [скрыто]'],
    ['sent Bearer abc.def.ghi', 'sent Bearer [скрыто]'],
    ['access_token=abc123&x, more', 'access_token=[скрыто], more'],
    ['licenseAuthToken : zzz; next', 'licenseAuthToken : [скрыто]; next'],
    ['license_token=q token:r', 'license_token=[скрыто] token:[скрыто]'],
  ])('%s', (input, want) => {
    expect(redactError(input)).toBe(want);
  });
  it('cuts long texts to 1600 characters', () => {
    expect(redactError('x'.repeat(5000))).toHaveLength(1600);
  });
  it('never leaves a query string of an address', () => {
    expect(redactError('https://a.test/p?token=s3cr3t')).not.toContain('s3cr3t');
  });
});

describe('hlsErrorText', () => {
  it.each([
    [
      { type: 'networkError', details: 'manifestLoadError', response: { code: 404 } },
      false,
      'HLS | networkError | manifestLoadError | HTTP 404',
    ],
    [
      { type: 'mediaError', details: 'bufferAppendError', error: new Error('bad') },
      true,
      'Widevine / HLS | mediaError | bufferAppendError | Error: bad',
    ],
    [
      { details: 'keySystemNoKeys', reason: 'no key at https://lic.test/x?t=1' },
      true,
      'Widevine / HLS | keySystemNoKeys | no key at https://lic.test/…',
    ],
    [{}, false, 'HLS'],
  ])('%j', (data, drm, want) => {
    expect(hlsErrorText(data, drm)).toBe(want);
  });
});

describe('isTrustedStreamUrl', () => {
  const base = 'https://svc.test:8443/api';
  it.each([
    ['https://svc.test:8443/api/protected/1/stream.mp4', true],
    ['https://svc.test:8443/api', true],
    ['https://svc.test:8443/apix/1', false],
    ['https://svc.test:8443/media/1', false],
    ['http://svc.test:8443/api/1', false],
    ['https://other.test/api/1', false],
    ['https://svc.test:9443/api/1', false],
    ['https://user:pw@svc.test:8443/api/1', false],
    ['not a url', false],
  ])('%s', (url, want) => {
    expect(isTrustedStreamUrl(url, base)).toBe(want);
  });
  it('accepts the whole origin when the base has no path', () => {
    expect(isTrustedStreamUrl('https://svc.test/x', 'https://svc.test/')).toBe(true);
  });
});
