import { answeredFrom, AnswerRefused, API_BASE, API_BODY_LIMIT, deepCopyJson, readBoundedText } from '../frame';
import { apiUserMessage } from './messages';

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly originalMessage: string;

  constructor(status: number, code: string, originalMessage: string) {
    super(apiUserMessage(status, code, originalMessage));
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.originalMessage = originalMessage;
  }
}

export const NETWORK_ERROR_TEXT = 'Не удалось подключиться к серверу';

/** An answer whose body stopped coming: the status arrived, the rest did not. */
export const CONNECTION_BROKE_TEXT = 'Связь с сервером прервалась. Попробуйте ещё раз.';

export class ApiNetworkError extends Error {
  readonly code = 'NETWORK_ERROR';

  constructor(message: string = NETWORK_ERROR_TEXT) {
    super(message);
    this.name = 'ApiNetworkError';
  }
}

export function getOriginalErrorMessage(error: unknown): string {
  if (error instanceof ApiError) return error.originalMessage;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function isUuid(text: unknown): boolean {
  return (
    typeof text === 'string' && /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i.test(text)
  );
}

// Client state: one per page.
let authToken: string | null = null;
let generation = 0;
const sharedGets = new Map<string, Promise<unknown>>();

export function setApiAuthToken(token: string | null | undefined): void {
  authToken = token ?? null;
  generation += 1;
  sharedGets.clear();
}

export function getApiAuthToken(): string | null {
  return authToken;
}

// The session layer ends the session when the service refuses the token it holds.
let onTokenRefused: ((token: string) => void) | null = null;
let refusedToken: string | null = null;

/** `handler` runs once per token, at the first 401 to a request made with the current token. */
export function setTokenRefusedHandler(handler: ((token: string) => void) | null): void {
  onTokenRefused = handler;
}

/**
 * A 401 to a request sent with the client's token: the first one while that token is still
 * current ends the session; every such failure is quiet, as the end of the session says it all.
 */
function tokenRefused(token: string, error: ApiError): ApiError {
  if (token === authToken && token !== refusedToken) {
    refusedToken = token;
    onTokenRefused?.(token);
  }
  return Object.assign(error, { quiet: true });
}

// A service that takes the connection and never answers (a captive portal, a dead proxy, a
// socket left half-open by sleep) must not hold the page: every request ends by its limit,
// and the abort drops the connection it held, so the next requests get fresh ones.
export const REQUEST_LIMIT_MS = 30_000;
export const UPLOAD_LIMIT_MS = 120_000;

export interface RequestOptions {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
  signal?: AbortSignal;
  /** How long the request may take, answer body included; `REQUEST_LIMIT_MS` unless given. */
  limitMs?: number;
}

interface RawResponse {
  status: number;
  contentType: string;
  text(): Promise<string>;
}

/** True when a response body is to be parsed as JSON. */
export function looksLikeJson(text: string, contentType: string): boolean {
  const type = contentType.toLowerCase();
  if (type.includes('application/json') || type.includes('+json')) return true;
  if (/^[{["]/.test(text)) return true;
  if (text === 'null' || text === 'true' || text === 'false') return true;
  return /^-?\d/.test(text);
}

/** A JSON object: not null and not a list. */
export function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function headerName(headers: Record<string, string>, name: string): string | undefined {
  return Object.keys(headers).find((key) => key.toLowerCase() === name.toLowerCase());
}

function setHeader(headers: Record<string, string>, name: string, value: string): void {
  const existing = headerName(headers, name);
  if (existing !== undefined) delete headers[existing];
  headers[name] = value;
}

export function requestHeaders(options: RequestOptions, token: string | null): Record<string, string> {
  const headers: Record<string, string> = {};
  setHeader(headers, 'Accept', 'application/json');
  if (options.body !== undefined) setHeader(headers, 'Content-Type', 'application/json');
  if (token) setHeader(headers, 'Authorization', `Bearer ${token}`);
  for (const [name, value] of Object.entries(options.headers ?? {})) setHeader(headers, name, value);
  return headers;
}

async function send(
  path: string,
  options: RequestOptions,
  headers: Record<string, string>,
  limit: AbortSignal,
): Promise<RawResponse> {
  const desktop = typeof window === 'undefined' ? undefined : window.desktop;
  if (desktop) {
    const answer = await desktop.api({
      path,
      method: options.method ?? 'GET',
      body: options.body,
      headers,
      signal: limit,
    });
    return {
      status: answer.status,
      contentType: answer.contentType ?? '',
      text: async () => (answer.status === 204 ? '' : String(answer.body ?? '')),
    };
  }
  const { signal, limitMs: _limit, ...init } = options;
  const ends = signal ? AbortSignal.any([signal, limit]) : limit;
  const response = await fetch(API_BASE + path, { ...init, headers, signal: ends });
  if (!answeredFrom(response, API_BASE)) {
    void response.body?.cancel().catch(() => undefined);
    throw new AnswerRefused(response.status, 'elsewhere');
  }
  return {
    status: response.status,
    contentType: response.headers.get('content-type') ?? '',
    text: () => readBoundedText(response, API_BODY_LIMIT, ends),
  };
}

/**
 * What a failed transport tells the listener: an answer too large or from another host is an
 * unexpected answer, a body that stopped coming a broken connection, anything else no connection.
 */
function transportFailure(error: unknown): Error {
  if (!(error instanceof AnswerRefused)) return new ApiNetworkError();
  if (error.fault === 'broken') return new ApiNetworkError(CONNECTION_BROKE_TEXT);
  return new ApiError(error.status, 'INVALID_RESPONSE', 'Server returned an unexpected response');
}

/** The one request routine: headers, transport, envelope and error rules. */
export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const method = options.method ?? 'GET';
  // A read begun before a change ends may not see it: none is shared across either edge.
  const change = method.toUpperCase() !== 'GET';
  if (change) sharedGets.clear();
  const headers = requestHeaders(options, authToken);
  const sentToken = authToken && headers.Authorization === `Bearer ${authToken}` ? authToken : null;

  let response: RawResponse;
  let text: string;
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(), options.limitMs ?? REQUEST_LIMIT_MS);
  try {
    response = await send(path, options, headers, limit.signal);
    if (response.status === 204) return undefined as T;
    text = (await response.text()).trim();
  } catch (error) {
    throw transportFailure(error);
  } finally {
    clearTimeout(timer);
    if (change) sharedGets.clear();
  }

  let value: unknown = null;
  if (text !== '') {
    if (looksLikeJson(text, response.contentType)) {
      try {
        value = deepCopyJson(JSON.parse(text) as unknown);
      } catch {
        throw new ApiError(response.status, 'INVALID_JSON', `Server returned invalid JSON: ${text.slice(0, 120)}`);
      }
    } else {
      value = text;
    }
  }

  if (response.status < 200 || response.status > 299) {
    let code: unknown;
    let message: unknown;
    if (isObject(value) && 'error' in value) {
      const err = value.error;
      code = isObject(err) ? err.code : undefined;
      message = isObject(err) ? err.message : undefined;
    }
    const codeText = typeof code === 'string' && code ? code : 'HTTP_ERROR';
    let messageText: string;
    if (typeof message === 'string' && message) messageText = message;
    else if (typeof value === 'string' && value) messageText = value.slice(0, 200);
    else messageText = `Request failed with ${response.status}`;
    const error = new ApiError(response.status, codeText, messageText);
    throw response.status === 401 && sentToken ? tokenRefused(sentToken, error) : error;
  }

  if (!isObject(value) && !Array.isArray(value)) {
    const message = typeof value === 'string' && value ? value.slice(0, 200) : 'Server returned an unexpected response';
    throw new ApiError(response.status, 'INVALID_RESPONSE', message);
  }
  return value as T;
}

/** Merges concurrent identical reads under the same token. */
export function sharedGet<T = unknown>(path: string): Promise<T> {
  const key = `${generation}:${path}`;
  const pending = sharedGets.get(key);
  if (pending) return pending as Promise<T>;
  const request: Promise<unknown> = apiRequest(path);
  sharedGets.set(key, request);
  const settle = () => {
    if (sharedGets.get(key) === request) sharedGets.delete(key);
  };
  request.then(settle, settle);
  return request as Promise<T>;
}

export function sharedGetCount(): number {
  return sharedGets.size;
}
