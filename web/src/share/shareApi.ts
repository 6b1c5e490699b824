// The share page's own requests: no account, no credentials.
import { API_BASE, deepCopyJson } from '../frame';

export const NO_SHARE_ID = 'В ссылке не найден трек. Проверьте адрес.';
export const SHARE_GONE = 'Ссылка недоступна или была удалена.';
export const SHARE_RATE_LIMITED = 'Слишком много запросов. Попробуйте позже.';
export const SHARE_FAILED = 'Не удалось загрузить трек. Попробуйте ещё раз.';
export const SHARE_REQUEST_LIMIT_MS = 30_000;

const HEX32 = /^[0-9a-f]{32}$/i;

/** The share id of a link: the "share" query parameter, else the path "/share/{text}". */
export function parseShareId(path: string, search: string): string | null {
  const query = new URLSearchParams(search).get('share');
  let text: string | null = query;
  if (text === null) {
    const m = /^\/share\/([^/]+)\/?$/.exec(path);
    if (!m) return null;
    try {
      text = decodeURIComponent(m[1]);
    } catch {
      return null;
    }
  }
  if (text.length < 32) return null;
  const tail = text.slice(-32);
  if (!HEX32.test(tail)) return null;
  if (text.length > 32 && text[text.length - 33] !== '-') return null;
  return tail;
}

export interface SharedTrack {
  title: string;
  artist: string;
  artworkUrl?: string | null;
  durationMs?: number;
  [extra: string]: unknown;
}

export interface SharePlayback {
  streamUrl?: string | null;
  manifestUrl?: string | null;
  type?: string | null;
  licenseUrl?: string | null;
  drm?: { system?: string } | null;
  expiresAt?: string | null;
}

function combinedSignal(signal: AbortSignal | undefined, ms: number): AbortSignal {
  const timeout = AbortSignal.timeout(ms);
  return signal ? AbortSignal.any([signal, timeout]) : timeout;
}

export async function shareRequest<T = unknown>(
  id: string,
  suffix: '' | '/playback' | '/lyrics',
  method = 'GET',
  signal?: AbortSignal,
  fetchImpl: typeof fetch = fetch,
): Promise<T> {
  let response: Response;
  try {
    response = await fetchImpl(`${API_BASE}/shares/${encodeURIComponent(id)}${suffix}`, {
      method,
      credentials: 'omit',
      headers: { Accept: 'application/json' },
      signal: combinedSignal(signal, SHARE_REQUEST_LIMIT_MS),
    });
  } catch (error) {
    if (signal?.aborted) throw error;
    throw new Error(SHARE_FAILED);
  }
  if (!response.ok) {
    if (response.status === 404) throw new Error(SHARE_GONE);
    if (response.status === 429) throw new Error(SHARE_RATE_LIMITED);
    throw new Error(SHARE_FAILED);
  }
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    throw new Error(SHARE_FAILED);
  }
  const data = body !== null && typeof body === 'object' ? (body as { data?: unknown }).data : undefined;
  return deepCopyJson(data) as T;
}
