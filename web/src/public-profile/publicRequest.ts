// The profile pages' own requests: no cookies, an optional bearer token, and
// their own messages. They do not go through the API client.
import { isRecordOrList, unwrapData, type Shape } from '../api';
import { API_BASE, deepCopyJson } from '../frame';

export const PUBLIC_REQUEST_LIMIT_MS = 30_000;

export const PUBLIC_MESSAGES = {
  notFound: 'Профиль или раздел недоступен.',
  unauthorized: 'Войдите в аккаунт, чтобы слушать музыку.',
  rateLimited: 'Слишком много запросов. Попробуйте позже.',
  failed: 'Не удалось выполнить запрос. Попробуйте ещё раз.',
};

export class PublicRequestError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = 'PublicRequestError';
  }
}

export function publicErrorMessage(status: number): string {
  if (status === 404) return PUBLIC_MESSAGES.notFound;
  if (status === 401) return PUBLIC_MESSAGES.unauthorized;
  if (status === 429) return PUBLIC_MESSAGES.rateLimited;
  return PUBLIC_MESSAGES.failed;
}

export interface PublicRequestOptions {
  token?: string | null;
  method?: string;
  body?: unknown;
  signal?: AbortSignal;
  fetchImpl?: typeof fetch;
  apiBase?: string;
  /** What `data` must look like for the caller; a record or a list unless given. */
  shape?: Shape<unknown>;
}

/**
 * Fetches `path` below the API base and answers a copy of its `data`; an answer
 * without the expected `data` fails as the API client fails an unexpected one.
 */
export async function publicRequest<T = unknown>(path: string, options: PublicRequestOptions = {}): Promise<T> {
  const {
    token,
    method = 'GET',
    body,
    signal,
    fetchImpl = fetch,
    apiBase = API_BASE,
    shape = isRecordOrList,
  } = options;
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const timeout = AbortSignal.timeout(PUBLIC_REQUEST_LIMIT_MS);
  let response: Response;
  let answer: unknown;
  try {
    response = await fetchImpl(`${apiBase.replace(/\/+$/, '')}${path}`, {
      method,
      credentials: 'omit',
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: signal ? AbortSignal.any([signal, timeout]) : timeout,
    });
    if (!response.ok) throw new PublicRequestError(response.status, publicErrorMessage(response.status));
    answer = await response.json();
  } catch (error) {
    // The caller's own abort stays an abort; everything else reads as a failed request.
    if (signal?.aborted || error instanceof PublicRequestError) throw error;
    throw new PublicRequestError(0, PUBLIC_MESSAGES.failed);
  }
  return deepCopyJson(unwrapData(answer, shape, response.status)) as T;
}
