// Texts of playback failures: what the listener reads, and what may be logged.

const MAX_TEXT = 1600;

export function redactError(error: unknown): string {
  let text: string;
  if (error instanceof Error) text = `${error.name}: ${error.message}`;
  else if (
    error !== null &&
    typeof error === 'object' &&
    typeof (error as { message?: unknown }).message === 'string'
  ) {
    const e = error as { name?: unknown; message: string };
    text = typeof e.name === 'string' && e.name ? `${e.name}: ${e.message}` : e.message;
  } else if (error === null || error === undefined || error === '') text = 'Неизвестная ошибка';
  else text = String(error);
  text = text.replace(/https?:\/\/[^\s"'<>]+/gi, (url) => {
    try {
      return `${new URL(url).origin}/…`;
    } catch {
      return '[URL]';
    }
  });
  text = text.replace(/\b(Bearer)(\s+)[^\s,;]+/gi, '$1$2[скрыто]');
  text = text.replace(
    /\b(license_token|licenseAuthToken|access_token|authorization|token)(\s*[=:]\s*)(?!\[скрыто\])[^\s,;]+/gi,
    '$1$2[скрыто]',
  );
  return text.slice(0, MAX_TEXT);
}

const MESSAGES: ReadonlyArray<readonly [RegExp, string]> = [
  // "EME" and "DRM" only as words: "MEDIA_ELEMENT_ERROR" (a decode failure) contains "EME".
  [
    /widevine|license|\bdrm\b|keysystem|media_keys|\beme\b|encrypted/i,
    'Не удалось получить лицензию на воспроизведение. Попробуйте ещё раз позже',
  ],
  [/http\s*(401|403)|forbidden|unauthorized/i, 'Доступ к треку закрыт или ссылка на поток устарела'],
  [/http\s*(404|410)|not found|gone/i, 'Трек недоступен у источника: возможно, он удалён или скрыт в вашем регионе'],
  [/http\s*429|too many/i, 'Источник временно ограничил запросы. Подождите немного и повторите'],
  [/http\s*5\d\d|server error|bad gateway/i, 'Сервер источника сейчас недоступен. Попробуйте позже'],
  [
    /сервер не отвечает|timeout|timed out|network|failed to fetch|networkerror|code=2|manifestload|levelload|fragload|err_/i,
    'Не удалось загрузить трек: проверьте подключение к интернету',
  ],
  [
    /code=4|format error|src_not_supported|not supported|code=3|decode|manifestparsing|bufferappend|mediaerror/i,
    'Не удалось воспроизвести этот трек: источник вернул неподдерживаемый или повреждённый поток',
  ],
  [/notallowederror|autoplay/i, 'Браузер заблокировал воспроизведение. Нажмите «Играть» ещё раз'],
];

export function playbackErrorMessage(error: unknown): string {
  const text = typeof error === 'string' ? error : redactError(error);
  for (const [pattern, message] of MESSAGES) if (pattern.test(text)) return message;
  return 'Не удалось воспроизвести трек';
}

export interface HlsErrorData {
  type?: string;
  details?: string;
  response?: { code?: number };
  error?: unknown;
  reason?: unknown;
}

export function hlsErrorText(data: HlsErrorData, drm: boolean): string {
  const parts = [
    drm ? 'Widevine / HLS' : 'HLS',
    data.type ?? '',
    data.details ?? '',
    typeof data.response?.code === 'number' && data.response.code ? `HTTP ${data.response.code}` : '',
    data.error === undefined || data.error === null ? '' : redactError(data.error),
    data.reason === undefined || data.reason === null || data.reason === '' ? '' : redactError(data.reason),
  ];
  return parts.filter((p) => p !== '').join(' | ');
}

/** An https address on the service's origin (and under its path), without credentials. */
export function isTrustedStreamUrl(url: string, apiBase: string): boolean {
  let u: URL;
  let base: URL;
  try {
    u = new URL(url);
    base = new URL(apiBase);
  } catch {
    return false;
  }
  if (u.protocol !== 'https:' || u.username || u.password) return false;
  if (u.origin !== base.origin) return false;
  const prefix = base.pathname.replace(/\/+$/, '');
  if (!prefix) return true;
  return u.pathname === prefix || u.pathname.startsWith(`${prefix}/`);
}
