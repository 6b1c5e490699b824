// What the `data` of an answer must look like for the caller that reads it; an
// answer of another shape fails as any answer the client cannot use.
import { ApiError, isObject } from './client';

export type Shape<T> = (value: unknown) => value is T;

/** A record or a list: what every answer's `data` is at least. */
export const isRecordOrList = (value: unknown): value is object => typeof value === 'object' && value !== null;

/** Text, or nothing at all. */
export const isOptionalText = (value: unknown): value is string | null | undefined =>
  value === undefined || value === null || typeof value === 'string';

/** A list whose every entry passes `entry`. */
export const arrayOf =
  <T>(entry: Shape<T>): Shape<T[]> =>
  (value: unknown): value is T[] =>
    Array.isArray(value) && value.every(entry);

/** A record whose named fields pass their checks (other fields are not looked at). */
export const recordWith =
  <T>(fields: Record<string, (value: unknown) => boolean>): Shape<T> =>
  (value: unknown): value is T =>
    isObject(value) && Object.entries(fields).every(([name, check]) => check(value[name]));

export function unexpectedAnswer(status = 200): ApiError {
  return new ApiError(status, 'INVALID_RESPONSE', 'Server returned an unexpected response');
}

/** The envelope's `data` when it has the shape the caller reads; an unexpected answer otherwise. */
export function unwrapData<T>(envelope: unknown, shape: Shape<T>, status = 200): T {
  const value = isObject(envelope) ? envelope.data : undefined;
  if (!shape(value)) throw unexpectedAnswer(status);
  return value;
}

/** The envelope's `data` as `read` reads it; an unexpected answer when it cannot. */
export function unwrapRead<T>(envelope: unknown, read: (value: unknown) => T | null, status = 200): T {
  const value = read(isObject(envelope) ? envelope.data : undefined);
  if (value === null) throw unexpectedAnswer(status);
  return value;
}
