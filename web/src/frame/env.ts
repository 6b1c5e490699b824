import { shell } from './shell';

function stripTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, '');
}

/** The service's API base address: the shell's run-time override, else the build's. */
export function resolveApiBase(override: string | null | undefined, built: string): string {
  return stripTrailingSlashes(override ?? built);
}

export const API_BASE = resolveApiBase(shell()?.apiBase, __ZVK_API_BASE__);

export const isDesktopShell = typeof window !== 'undefined' && window.__ZVK__ !== undefined;

export const isWindowsAgent = typeof navigator !== 'undefined' && /windows/i.test(navigator.userAgent);

export const SESSION_KEY = 'zvk.web.providers.session';

export const SMALL_SCREEN_QUERY = '(max-width: 1024px), (hover: none) and (pointer: coarse)';

/** The path of the document's base address, ending with exactly one "/". */
export function computeBasePath(baseHref: string | null | undefined, origin: string): string {
  let path = '/';
  try {
    path = new URL(baseHref || '/', origin).pathname;
  } catch {
    path = '/';
  }
  return `${path.replace(/\/+$/, '')}/`;
}

export const basePath =
  typeof document === 'undefined' ? '/' : computeBasePath(document.querySelector('base')?.href, window.location.origin);

/** `pathname` relative to `base`, beginning with "/"; the path itself when outside the base. */
export function relativeAppPath(pathname: string, base: string): string {
  if (base === '/') return pathname || '/';
  if (pathname.startsWith(base)) return `/${pathname.slice(base.length)}`;
  if (`${pathname}/` === base) return '/';
  return pathname;
}

export function appPath(): string {
  return relativeAppPath(window.location.pathname, basePath);
}

export function appUrl(path: string): string {
  return basePath + path.replace(/^\//, '');
}

/** A private copy of a parsed JSON value, so each consumer owns its data. */
export function deepCopyJson<T>(value: T): T {
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) return value.map((item) => deepCopyJson(item)) as T;
  if (value !== null && typeof value === 'object') {
    const copy: Record<string, unknown> = {};
    for (const key of Object.keys(value)) {
      const item = deepCopyJson((value as Record<string, unknown>)[key]);
      // A "__proto__" member from the wire must stay data, never become the prototype.
      if (key === '__proto__') {
        Object.defineProperty(copy, key, { value: item, enumerable: true, writable: true, configurable: true });
      } else {
        copy[key] = item;
      }
    }
    return copy as T;
  }
  return value;
}

/** Stream and licence addresses need no rewriting on this platform. */
export function rewriteStreamUrl(url: string): string {
  return url;
}
