import { describe, expect, it, vi } from 'vitest';
import { createDesktop, externalUrl, subscribe } from './desktop';
import type { ZvkShell } from './shell';

function shellWith(invoke: ZvkShell['invoke'], listen?: ZvkShell['listen']): ZvkShell {
  return {
    invoke,
    listen: listen ?? (async () => () => undefined),
    platform: 'linux',
    apiBase: null,
    mediaBase: 'http://127.0.0.1:1/t/',
  };
}

describe('openExternal', () => {
  it.each([
    ['https://example.test/a b', 'https://example.test/a%20b'],
    ['HTTP://Example.test', 'http://example.test/'],
  ])('opens %s as %s', async (input, expected) => {
    const invoke = vi.fn(async () => null);
    await createDesktop(shellWith(invoke)).openExternal(input);
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: expected });
  });

  it.each(['mailto:a@b.test', 'tel:123', 'javascript:alert(1)', 'file:///etc/passwd', 'not a url'])(
    'refuses %s without reaching the shell',
    async (input) => {
      const invoke = vi.fn(async () => null);
      await expect(createDesktop(shellWith(invoke)).openExternal(input)).rejects.toThrow('Недопустимая ссылка.');
      expect(invoke).not.toHaveBeenCalled();
    },
  );

  it('normalises the address', () => {
    expect(externalUrl('https://EXAMPLE.test/x/../y')).toBe('https://example.test/y');
  });
});

describe('desktop bridge commands', () => {
  it.each([
    ['minimize', 'plugin:window|minimize'],
    ['maximize', 'plugin:window|toggle_maximize'],
    ['close', 'plugin:window|close'],
    ['anything', 'plugin:window|close'],
  ])('window(%s) calls %s', async (action, cmd) => {
    const invoke = vi.fn(async () => null);
    await createDesktop(shellWith(invoke)).window(action);
    expect((invoke.mock.calls[0] as unknown[])[0]).toBe(cmd);
  });

  it('maps download members to their commands and arguments', async () => {
    const invoke = vi.fn(async () => []);
    const d = createDesktop(shellWith(invoke));
    await d.downloads.add({ id: 't' });
    await d.downloads.addMany([{ id: 'a' }, { id: 'b' }]);
    await d.downloads.cancel('j1');
    await d.downloads.remove('l1');
    await d.exportText({ name: 'a.txt', text: 'x' });
    expect(invoke.mock.calls).toEqual([
      ['downloads_add', { track: { id: 't' } }],
      ['downloads_add_many', { tracks: [{ id: 'a' }, { id: 'b' }] }],
      ['downloads_cancel', { id: 'j1' }],
      ['downloads_remove', { id: 'l1' }],
      ['export_text', { name: 'a.txt', text: 'x' }],
    ]);
  });

  it.each([
    ['queued', 'queued'],
    ['active', 'active'],
    ['stored', 'stored'],
    [null, 'queued'],
  ])('an add answered %j tells %s', async (reply, outcome) => {
    const d = createDesktop(shellWith(vi.fn(async () => reply)));
    expect(await d.downloads.add({ id: 't' })).toBe(outcome);
  });

  it('a failing command rejects with the command error text', async () => {
    const d = createDesktop(shellWith(() => Promise.reject('Command nope not found')));
    await expect(d.importAudio()).rejects.toBe('Command nope not found');
  });

  it('api answers 204 without reading the body', async () => {
    const text = vi.fn(async () => 'should not be read');
    const fetchImpl = vi.fn(async () => ({ status: 204, text, headers: new Headers() }) as unknown as Response);
    const d = createDesktop(
      shellWith(async () => null),
      fetchImpl,
    );
    expect(await d.api({ path: '/x', method: 'DELETE' })).toEqual({ status: 204, body: '', contentType: '' });
    expect(text).not.toHaveBeenCalled();
    expect((fetchImpl.mock.calls[0] as unknown[])[0]).toBe('https://api.test/api/x');
  });

  it("api hands the request's signal to fetch, so an abort drops the connection", async () => {
    const fetchImpl = vi.fn(async () => new Response('{}', { status: 200 }));
    const d = createDesktop(
      shellWith(async () => null),
      fetchImpl,
    );
    const { signal } = new AbortController();
    await d.api({ path: '/x', signal });
    expect(((fetchImpl.mock.calls[0] as unknown[])[1] as RequestInit).signal).toBe(signal);
  });

  it('on() prefixes the event name and hands over the payload alone', async () => {
    let registered: ((p: unknown) => void) | undefined;
    const listen = vi.fn(async (event: string, handler: (p: unknown) => void) => {
      registered = handler;
      expect(event).toBe('zvk:media');
      return () => undefined;
    });
    const seen: unknown[] = [];
    createDesktop(shellWith(async () => null, listen)).on('media', (p) => seen.push(p));
    await Promise.resolve();
    registered!('toggle');
    expect(seen).toEqual(['toggle']);
  });
});

describe('subscribe', () => {
  it('an unsubscribe called before the native listen answers still drops the subscription', async () => {
    let resolveListen!: (fn: () => void) => void;
    const unlisten = vi.fn();
    const listen = () => new Promise<() => void>((r) => (resolveListen = r));
    const off = subscribe(listen, 'zvk:downloads', () => undefined);
    off();
    resolveListen(unlisten);
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('an unsubscribe after the answer calls the native unlisten once', async () => {
    const unlisten = vi.fn();
    const off = subscribe(
      async () => unlisten,
      'zvk:downloads',
      () => undefined,
    );
    await Promise.resolve();
    await Promise.resolve();
    off();
    off();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
