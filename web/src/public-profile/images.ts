// Which image addresses the profile pages may load.
import { API_BASE, basePath } from '../frame';

const DATA_IMAGE = /^data:image\/[a-z0-9.+-]+[;,]/i;

/**
 * The address resolved against the API base, or null when it must not be
 * loaded: only https, blob and data images pass; plain http on the API's own host
 * and port is lifted to https. Another port of that host is another server.
 */
export function safeImageUrl(value: unknown, apiBase: string = API_BASE): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (!text) return null;
  let url: URL;
  let api: URL;
  try {
    api = new URL(apiBase);
    url = new URL(text, api);
  } catch {
    return null;
  }
  if (url.protocol === 'http:' && url.host === api.host) url.protocol = 'https:';
  if (url.protocol === 'https:' || url.protocol === 'blob:') return url.href;
  if (url.protocol === 'data:' && DATA_IMAGE.test(url.href)) return url.href;
  return null;
}

/** A CSS `url("…")` of an address that passed `safeImageUrl`, or null. */
export function cssImageUrl(value: unknown, apiBase: string = API_BASE): string | null {
  const safe = safeImageUrl(value, apiBase);
  return safe ? `url("${safe.replace(/["\\]/g, '\\$&')}")` : null;
}

const BANNER_FILE = /^[A-Za-z0-9_-]+\.(webp|png|jpe?g|gif)$/i;

/** The page's "profile-media/" copy of a banner upload on the API origin, if it is one. */
export function bannerFallbackUrl(url: string, apiBase: string = API_BASE, base: string = basePath): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
    if (parsed.origin !== new URL(apiBase).origin) return null;
  } catch {
    return null;
  }
  const segs = parsed.pathname.split('/').filter(Boolean);
  if (segs.length !== 3 || segs[0] !== 'uploads' || segs[1] !== 'banners' || !BANNER_FILE.test(segs[2])) return null;
  return `${base}profile-media/${segs[2]}`;
}

/** A banner position in per cent: clamped to 0..1, 0.5 when not a number. */
export function bannerPercent(value: unknown): string {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0.5;
  return `${n * 100}%`;
}
