import { describe, expect, it } from 'vitest';
import { bannerFallbackUrl, bannerPercent, cssImageUrl, safeImageUrl } from './images';

const API = 'https://api.zvk.test:8443/api';

describe('safeImageUrl', () => {
  it.each<[unknown, string | null]>([
    ['https://cdn.example/a.jpg', 'https://cdn.example/a.jpg'],
    ['  https://cdn.example/a.jpg  ', 'https://cdn.example/a.jpg'],
    ['/uploads/avatars/a.png', 'https://api.zvk.test:8443/uploads/avatars/a.png'],
    ['http://api.zvk.test:8443/uploads/a.png', 'https://api.zvk.test:8443/uploads/a.png'],
    ['http://other.example/a.png', null],
    ['http://127.0.0.1:9000/cover.jpg', null],
    ['data:image/png;base64,iVBORw0KGgo=', 'data:image/png;base64,iVBORw0KGgo='],
    ['data:image/svg+xml,<svg/>', 'data:image/svg+xml,<svg/>'],
    ['data:text/html,<script>alert(1)</script>', null],
    ['blob:https://api.zvk.test:8443/6c2f', 'blob:https://api.zvk.test:8443/6c2f'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['ftp://api.zvk.test/a.png', null],
    ['', null],
    ['   ', null],
    [null, null],
    [42, null],
  ])('%s → %s', (input, out) => {
    expect(safeImageUrl(input, API)).toBe(out);
  });
});

describe('safeImageUrl lifts plain http on the API host and port only', () => {
  const LOOPBACK_API = 'https://127.0.0.1:8443/api';
  it.each<[string, string, string | null]>([
    [API, 'http://api.zvk.test:8443/uploads/a.png', 'https://api.zvk.test:8443/uploads/a.png'],
    [API, 'http://api.zvk.test:9000/uploads/a.png', null],
    [API, 'http://api.zvk.test/uploads/a.png', null],
    ['https://api.zvk.test/api', 'http://api.zvk.test/uploads/a.png', 'https://api.zvk.test/uploads/a.png'],
    [LOOPBACK_API, 'http://127.0.0.1:8443/uploads/a.png', 'https://127.0.0.1:8443/uploads/a.png'],
    [LOOPBACK_API, 'http://127.0.0.1:9000/cover.jpg', null],
    [LOOPBACK_API, 'http://localhost:8443/cover.jpg', null],
  ])('API %s: %s → %s', (api, input, out) => {
    expect(safeImageUrl(input, api)).toBe(out);
  });
});

describe('cssImageUrl', () => {
  it.each<[unknown, string | null]>([
    ['https://cdn.example/a.jpg', 'url("https://cdn.example/a.jpg")'],
    ['http://api.zvk.test:8443/uploads/a.png', 'url("https://api.zvk.test:8443/uploads/a.png")'],
    ['http://127.0.0.1:9000/cover.jpg', null],
    ['http://other.example/a.png', null],
    ['javascript:alert(1)', null],
    ['data:image/svg+xml,<svg a="1"/>', 'url("data:image/svg+xml,<svg a=\\"1\\"/>")'],
    ['data:image/png,a\\")b', 'url("data:image/png,a\\\\\\")b")'],
    ['https://cdn.example/a".jpg', 'url("https://cdn.example/a%22.jpg")'],
    [undefined, null],
  ])('%s → %s', (input, out) => {
    expect(cssImageUrl(input, API)).toBe(out);
  });
});

describe('bannerFallbackUrl', () => {
  it.each<[string, string | null]>([
    ['https://api.zvk.test:8443/uploads/banners/abc_DEF-1.webp', '/app/profile-media/abc_DEF-1.webp'],
    ['https://api.zvk.test:8443/uploads/banners/x.JPEG', '/app/profile-media/x.JPEG'],
    ['https://api.zvk.test:8443/uploads/banners/x.gif?v=2', '/app/profile-media/x.gif'],
    ['https://api.zvk.test:8443/uploads/banners/x.svg', null],
    ['https://api.zvk.test:8443/uploads/banners/a.b.png', null],
    ['https://api.zvk.test:8443/uploads/avatars/x.png', null],
    ['https://api.zvk.test:8443/uploads/banners/sub/x.png', null],
    ['https://cdn.example/uploads/banners/x.png', null],
    ['data:image/png;base64,AA==', null],
  ])('%s', (url, out) => {
    expect(bannerFallbackUrl(url, API, '/app/')).toBe(out);
  });
});

describe('bannerPercent', () => {
  it.each<[unknown, string]>([
    [0, '0%'],
    [0.25, '25%'],
    [1, '100%'],
    [-2, '0%'],
    [3, '100%'],
    [Number.NaN, '50%'],
    ['0.3', '50%'],
    [null, '50%'],
  ])('%s → %s', (value, out) => {
    expect(bannerPercent(value)).toBe(out);
  });
});
