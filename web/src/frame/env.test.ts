import { describe, expect, it } from 'vitest';
import { computeBasePath, deepCopyJson, relativeAppPath, resolveApiBase } from './env';

describe('deepCopyJson', () => {
  it.each([
    ['text', 'abc'],
    ['number', 4.5],
    ['boolean', false],
    ['null', null],
  ])('returns a %s as it is', (_name, value) => {
    expect(deepCopyJson(value)).toBe(value);
  });

  it('copies nested arrays and objects so the copy shares nothing', () => {
    const source = { a: [1, { b: 'x' }], c: { d: null, e: [true] } };
    const copy = deepCopyJson(source);
    expect(copy).toEqual(source);
    expect(copy).not.toBe(source);
    expect(copy.a).not.toBe(source.a);
    expect(copy.a[1]).not.toBe(source.a[1]);
    expect(copy.c.e).not.toBe(source.c.e);
    (copy.a[1] as { b: string }).b = 'changed';
    expect((source.a[1] as { b: string }).b).toBe('x');
  });

  it('makes plain objects of class instances, keeping own enumerable members only', () => {
    class Thing {
      own = 1;
      get derived() {
        return 2;
      }
    }
    const copy = deepCopyJson(new Thing()) as unknown as Record<string, unknown>;
    expect(Object.getPrototypeOf(copy)).toBe(Object.prototype);
    expect(copy).toEqual({ own: 1 });
  });

  it('keeps a "__proto__" member from the wire as data instead of changing the prototype', () => {
    const parsed = JSON.parse('{"__proto__": {"polluted": true}, "ok": 1}') as Record<string, unknown>;
    const copy = deepCopyJson(parsed);
    expect(Object.getPrototypeOf(copy)).toBe(Object.prototype);
    expect((copy as { polluted?: boolean }).polluted).toBeUndefined();
    expect(Object.keys(copy)).toEqual(['__proto__', 'ok']);
  });
});

describe('address helpers', () => {
  it.each([
    [null, 'https://127.0.0.1:8443/api', 'https://127.0.0.1:8443/api'],
    [undefined, 'https://h/api///', 'https://h/api'],
    ['https://127.0.0.1:9999/api/', 'https://h/api', 'https://127.0.0.1:9999/api'],
  ])('API base with override %s', (override, built, expected) => {
    expect(resolveApiBase(override, built)).toBe(expected);
  });

  it.each([
    ['https://a.test/', 'https://a.test', '/'],
    [undefined, 'https://a.test', '/'],
    ['https://a.test/app', 'https://a.test', '/app/'],
    ['https://a.test/app///', 'https://a.test', '/app/'],
  ])('base path of %s', (href, origin, expected) => {
    expect(computeBasePath(href, origin)).toBe(expected);
  });

  it.each([
    ['/search', '/', '/search'],
    ['/app/search', '/app/', '/search'],
    ['/app', '/app/', '/'],
    ['/other/x', '/app/', '/other/x'],
  ])('app path of %s under %s', (pathname, base, expected) => {
    expect(relativeAppPath(pathname, base)).toBe(expected);
  });
});
