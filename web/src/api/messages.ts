// Russian texts for every failure the service or this client can report.

export const TRACK_UNPLAYABLE_MESSAGE = 'Этот трек недоступен для воспроизведения на SoundCloud.';

export const PAYLOAD_TOO_LARGE_TEXT = 'Файл слишком большой для сервера. Выберите изображение меньшего размера.';

export const EXACT_MESSAGES: Record<string, string> = {
  'Request body is too large': 'Тело запроса слишком большое.',
  'Request body contains invalid JSON': 'Сервер получил некорректные данные.',
  'Internal server error': 'Внутренняя ошибка сервера.',
  'Resource not found': 'Запрошенный объект не найден.',
  'Bad request': 'Некорректный запрос.',
  Unauthorized: 'Требуется авторизация.',
  Conflict: 'Конфликт данных.',
  'Provider unavailable': 'Внешний сервис временно недоступен.',
  'Email service is not configured': 'Сервис отправки email временно недоступен.',
  'Failed to send verification email': 'Не удалось отправить письмо с кодом подтверждения.',
  'Email service request timed out': 'Сервис отправки email не ответил вовремя.',
  'Authorization token is required': 'Требуется авторизация.',
  'Email is already registered': 'Этот email уже зарегистрирован.',
  'Username is already taken': 'Это имя пользователя уже занято.',
  'Password must be at least 8 characters and contain letters and numbers without spaces':
    'Пароль должен содержать не менее 8 символов, буквы и цифры без пробелов.',
  'Too many verification attempts. Request a new code': 'Слишком много попыток подтверждения. Запросите новый код.',
  'Verification code is expired': 'Срок действия кода подтверждения истёк.',
  'Verification code is invalid or expired': 'Код подтверждения неверный или устарел.',
  'Too many verification code resend attempts': 'Слишком много запросов нового кода подтверждения.',
  'Verification code resend is temporarily unavailable': 'Повторная отправка кода временно недоступна.',
  'Invalid login or password': 'Неверный логин или пароль.',
  'Too many two-factor authentication attempts. Try again in a few minutes':
    'Слишком много попыток двухфакторной проверки. Повторите через несколько минут.',
  'Two-factor confirmation is invalid or expired': 'Подтверждение двухфакторной проверки неверное или устарело.',
  'Invalid or expired session': 'Сессия недействительна или истекла.',
  'Two-factor authentication is already enabled': 'Двухфакторная защита уже включена.',
  'Current password is incorrect': 'Текущий пароль неверный.',
  'Current password is incorrect or session has expired': 'Текущий пароль неверный или сессия истекла.',
  'Too many invalid codes. Start setup again': 'Слишком много неверных кодов. Начните настройку заново.',
  'Two-factor setup has expired. Start again': 'Время настройки двухфакторной защиты истекло. Начните заново.',
  'Invalid authentication code': 'Неверный код подтверждения.',
  'Invalid two-factor authentication code': 'Неверный код двухфакторной проверки.',
  'Account deletion confirmation is invalid': 'Подтверждение удаления аккаунта неверное.',
  'Avatar image is empty': 'Файл аватара пустой.',
  'Avatar image is too large': 'Файл аватара слишком большой.',
  'Image is empty': 'Файл изображения пустой.',
  'Image is too large': 'Изображение слишком большое.',
  'Image dimensions are invalid': 'Размеры изображения некорректны.',
  'Image dimensions are too large': 'Размеры изображения слишком большие.',
  'Image content does not match mime type': 'Содержимое изображения не соответствует его формату.',
  'Upload quota exceeded': 'Превышен лимит загрузок.',
  'Playlist was not found': 'Плейлист не найден.',
  'Playlist tracks were not found': 'Треки плейлиста не найдены.',
  'Playlist TXT tracks were not found': 'TXT-треки плейлиста не найдены.',
  'Imported playlists cannot be edited': 'Импортированные плейлисты нельзя редактировать.',
  'Track is already in playlist': 'Этот трек уже есть в плейлисте.',
  'Track was not found in playlist': 'Трек не найден в плейлисте.',
  'TXT track was not found': 'TXT-трек не найден.',
  'TXT tracks were not found': 'TXT-треки не найдены.',
  'Track was not found': 'Трек не найден.',
  'Track was not found in liked tracks': 'Трек не найден среди понравившихся.',
  'Liked tracks reorder does not match the current list':
    'Порядок понравившихся треков устарел. Обновите список и повторите попытку.',
  'Unsupported SoundCloud collection type': 'Этот тип подборки SoundCloud не поддерживается.',
  'SoundCloud collection has no playable tracks': 'В подборке SoundCloud нет доступных для воспроизведения треков.',
  'Album was not found on SoundCloud': 'Альбом не найден на SoundCloud.',
  'Playlist was not found on SoundCloud': 'Плейлист не найден на SoundCloud.',
  'Artist was not found on SoundCloud': 'Исполнитель не найден на SoundCloud.',
  'Track artwork was not found on SoundCloud': 'Обложка трека не найдена на SoundCloud.',
  'Track artwork was not found': 'Обложка трека не найдена.',
  'SoundCloud track has no playable stream URL': TRACK_UNPLAYABLE_MESSAGE,
  'Track was not found on SoundCloud': 'Трек не найден на SoundCloud.',
  'Unsupported SoundCloud artwork URL': 'Эта ссылка на обложку SoundCloud не поддерживается.',
  'SoundCloud artwork did not return an image': 'SoundCloud не вернул изображение обложки.',
  'Unsupported remote media URL': 'Эта ссылка на аудио не поддерживается.',
  'Unsupported range header': 'Запрошенный диапазон данных не поддерживается.',
  'Unsupported HLS URL': 'Эта ссылка на HLS-поток не поддерживается.',
  'Provide artist + title, query, or soundcloudUrl':
    'Укажите исполнителя и название, поисковый запрос или ссылку SoundCloud.',
  'Local TXT tracks cannot be liked': 'Локальные TXT-треки нельзя добавить в понравившиеся.',
  'Local TXT tracks cannot be unliked': 'Локальные TXT-треки нельзя удалить из понравившихся.',
  'Server returned an unexpected response': 'Сервер вернул неожиданный ответ.',
};

export const PATTERN_MESSAGES: ReadonlyArray<readonly [RegExp, string]> = [
  [/^Too many /i, 'Слишком много запросов. Попробуйте позже.'],
  [/^SoundCloud .*timed out/i, 'SoundCloud не ответил вовремя. Попробуйте позже.'],
  [/^SoundCloud .*returned \d+/i, 'SoundCloud временно недоступен. Попробуйте позже.'],
  [/^SoundCloud .*failed/i, 'Не удалось получить данные из SoundCloud.'],
  [/^Remote (media|HLS) .*timed out/i, 'Сервер с аудио не ответил вовремя. Попробуйте позже.'],
  [/^Remote (media|HLS) .*returned \d+/i, 'Не удалось получить аудиоданные.'],
  [/^Remote media request failed/i, 'Не удалось загрузить аудиоданные.'],
  [/^Genius .*returned \d+/i, 'Не удалось получить текст песни из Genius.'],
  [/^LRCLIB .*returned \d+/i, 'Не удалось получить текст песни из LRCLIB.'],
  [
    /^SoundCloud collections are limited to \d+ tracks$/i,
    'В этой подборке SoundCloud слишком много треков для импорта.',
  ],
];

export const CODE_MESSAGES: Record<string, string> = {
  BAD_REQUEST: 'Некорректный запрос.',
  CONFLICT: 'Конфликт данных. Обновите экран и повторите попытку.',
  HTTP_ERROR: 'Не удалось выполнить запрос к серверу.',
  INTERNAL_ERROR: 'Внутренняя ошибка сервера.',
  INVALID_JSON: 'Сервер получил или вернул некорректные данные.',
  INVALID_RESPONSE: 'Сервер вернул неожиданный ответ.',
  LOCAL_TRACK: 'Это действие недоступно для локального TXT-трека.',
  NETWORK_ERROR: 'Не удалось подключиться к серверу.',
  NOT_FOUND: 'Запрошенный объект не найден.',
  PAYLOAD_TOO_LARGE: 'Размер запроса слишком большой.',
  PROVIDER_UNAVAILABLE: 'Внешний сервис временно недоступен. Попробуйте позже.',
  RATE_LIMITED: 'Слишком много запросов. Попробуйте позже.',
  RATE_LIMIT_UNAVAILABLE: 'Защита от частых запросов временно недоступна. Попробуйте позже.',
  TRACK_UNPLAYABLE: TRACK_UNPLAYABLE_MESSAGE,
  UNAUTHORIZED: 'Требуется авторизация. Войдите в аккаунт снова.',
  VALIDATION_ERROR: 'Проверьте правильность введённых данных.',
};

const CYRILLIC = /[А-Яа-яЁё]/;
// A page of markup (a proxy's error page, a Wi-Fi sign-in page) is no message of the service.
const MARKUP = /<\s*[a-z!/?]/i;

/** An answer the page cannot use, with its status when that says more than success. */
export function unexpectedAnswerText(status: number): string {
  const text = CODE_MESSAGES.INVALID_RESPONSE;
  return status >= 200 && status <= 299 ? text : `${text.slice(0, -1)} (${status}).`;
}

export function apiUserMessage(status: number, code: string, message: string): string {
  if (status === 413) return PAYLOAD_TOO_LARGE_TEXT;
  const text = String(message ?? '').trim();
  if (Object.prototype.hasOwnProperty.call(EXACT_MESSAGES, text)) return EXACT_MESSAGES[text];
  for (const [pattern, russian] of PATTERN_MESSAGES) {
    if (pattern.test(text)) return russian;
  }
  if (MARKUP.test(text)) return unexpectedAnswerText(status);
  // The service's own Russian sentences pass; the parser's quote of a broken body never does.
  if (CYRILLIC.test(text) && code !== 'INVALID_JSON') return text;
  if (Object.prototype.hasOwnProperty.call(CODE_MESSAGES, code)) return CODE_MESSAGES[code];
  return `Ошибка сервера (${status}).`;
}
