import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const root = fileURLToPath(new URL('..', import.meta.url));

/** The entry page's head, element by element, in document order. */
function headOutline(html: string): string[] {
  const head = /<head>([\s\S]*)<\/head>/.exec(html)![1];
  return [...head.matchAll(/<(meta|base|title|link|script)\b([^>]*)>/g)].map(([, tag, attrs]) => {
    const attr = (name: string) => new RegExp(`\\b${name}="([^"]*)"`).exec(attrs)?.[1];
    if (tag === 'meta') return `meta ${attr('charset') ? 'charset' : (attr('name') ?? attr('http-equiv'))}`;
    if (tag === 'link') return `link ${attr('rel')}${/\bcrossorigin\b/.test(attrs) ? ' crossorigin' : ''}`;
    if (tag === 'script') return `script ${attr('type')}${/\bcrossorigin\b/.test(attrs) ? ' crossorigin' : ''}`;
    return tag;
  });
}

const EXPECTED_HEAD = [
  'meta charset',
  'base',
  'meta viewport',
  'meta theme-color',
  'meta Content-Security-Policy',
  'title',
  'link icon',
  'script module crossorigin',
];

function checkPage(html: string) {
  expect(html.startsWith('<!doctype html>')).toBe(true);
  expect(html).toContain('<html lang="ru">');
  const outline = headOutline(html).filter((e) => e !== 'link modulepreload crossorigin');
  expect(outline).toEqual([...EXPECTED_HEAD, 'link stylesheet crossorigin']);
  expect(html).toContain('<meta charset="UTF-8" />');
  expect(html).toContain('<base href="/" />');
  expect(html).toContain('content="width=device-width,initial-scale=1"');
  expect(html).toContain('content="#0b0b0d"');
  expect(html).toContain('<title>ZVK — музыка рядом</title>');
  expect(html).toContain('href="./icon.png"');
  expect(/<body>\s*<div id="root"><\/div>\s*<\/body>/.test(html)).toBe(true);
  expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
  expect(html).not.toMatch(/<style\b|\sstyle="/);
  const csp = /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)![1];
  expect(csp.split('; ')).toEqual([
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' https: data: blob: http://zvk-media.localhost zvk-media: http://127.0.0.1:*",
    "media-src 'self' https: blob: http://zvk-media.localhost zvk-media: http://127.0.0.1:*",
    "connect-src 'self' ipc: http://ipc.localhost https: wss: http://127.0.0.1:* ws://127.0.0.1:*",
    "worker-src 'self' blob:",
    "font-src 'self'",
    "object-src 'none'",
    "base-uri 'self'",
  ]);
}

describe('entry page', () => {
  it('source page has the fixed head order, policy and body', () => {
    checkPage(readFileSync(`${root}/index.html`, 'utf8'));
  });

  it.skipIf(!existsSync(`${root}/dist/index.html`))('the built page keeps it and names hashed assets', () => {
    const html = readFileSync(`${root}/dist/index.html`, 'utf8');
    checkPage(html);
    expect(html).toMatch(/src="\.\/assets\/index-[\w-]{8}\.js"/);
    expect(html).toMatch(/href="\.\/assets\/index-[\w-]{8}\.css"/);
  });
});

describe('static files', () => {
  it('the brand image is a 622 x 618, 8-bit RGBA PNG', () => {
    const png = readFileSync(`${root}/public/icon.png`);
    expect(png.subarray(1, 4).toString('ascii')).toBe('PNG');
    expect(png.subarray(12, 16).toString('ascii')).toBe('IHDR');
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([622, 618, 8, 6]);
  });

  it('the base sheet declares the four Onest faces, WOFF2 before WOFF, no character ranges', () => {
    const css = readFileSync(`${root}/src/styles/fonts.css`, 'utf8');
    const faces = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => body);
    expect(faces).toHaveLength(4);
    const names = faces.map((f) => /onest-(\w+-\d+)-normal\.woff2/.exec(f)![1]);
    expect(names).toEqual(['cyrillic-400', 'cyrillic-500', 'latin-400', 'latin-500']);
    for (const face of faces) {
      expect(face).toContain('font-display: swap');
      expect(face).not.toContain('unicode-range');
      expect(face.indexOf("format('woff2')")).toBeLessThan(face.indexOf("format('woff')"));
    }
  });

  it.skipIf(!existsSync(`${root}/dist/index.html`))(
    'the build holds the worklet, the image and eight hashed font files',
    () => {
      expect(existsSync(`${root}/dist/normalizer-worklet.js`)).toBe(true);
      expect(existsSync(`${root}/dist/icon.png`)).toBe(true);
      const fonts = readdirSync(`${root}/dist/assets`).filter((f) => /^onest-.*\.woff2?$/.test(f));
      expect(fonts).toHaveLength(8);
      for (const f of fonts) expect(f).toMatch(/^onest-(cyrillic|latin)-(400|500)-normal-[\w-]{8}\.woff2?$/);
    },
  );
});
