// Local media addresses for <audio>: the web view cannot play the custom scheme,
// so media elements get the loopback form the shell announces.

const SCHEME_FORM = /^zvk-media:\/\/(audio|artwork)\//;
const LOCALHOST_FORM = /^http:\/\/zvk-media\.localhost\/(audio|artwork)\//;

export type MediaRewriteMode = { kind: 'windows' } | { kind: 'loopback'; mediaBase: string } | { kind: 'none' };

export function rewriteMediaAddress(url: string, mode: MediaRewriteMode): string {
  if (mode.kind === 'windows') {
    return url.replace(SCHEME_FORM, (_m, kind: string) => `http://zvk-media.localhost/${kind}/`);
  }
  if (mode.kind === 'loopback' && mode.mediaBase) {
    const base = mode.mediaBase.endsWith('/') ? mode.mediaBase : `${mode.mediaBase}/`;
    const m = SCHEME_FORM.exec(url) ?? LOCALHOST_FORM.exec(url);
    if (m) return `${base}${m[1]}/${url.slice(m[0].length)}`;
  }
  return url;
}

/**
 * A stored cover's address in its scheme form (`zvk-media://artwork/ID`), whichever form the
 * page holds it in; null for any other address. The shell finds the file behind it.
 */
export function storedArtworkAddress(url: string, mediaBase: string | undefined): string | null {
  const m = SCHEME_FORM.exec(url) ?? LOCALHOST_FORM.exec(url);
  if (m) return m[1] === 'artwork' ? `zvk-media://artwork/${url.slice(m[0].length)}` : null;
  if (!mediaBase) return null;
  const base = `${mediaBase.endsWith('/') ? mediaBase : `${mediaBase}/`}artwork/`;
  return url.startsWith(base) && url.length > base.length ? `zvk-media://artwork/${url.slice(base.length)}` : null;
}

/** Patches the media element's source property and its "src" attribute once per document. */
export function rewriteMediaUrls(mode: MediaRewriteMode): void {
  if (mode.kind === 'none') return;
  const mediaProto = HTMLMediaElement.prototype;
  const descriptor = Object.getOwnPropertyDescriptor(mediaProto, 'src');
  if (descriptor?.set && descriptor.get) {
    const { get, set } = descriptor;
    Object.defineProperty(mediaProto, 'src', {
      configurable: true,
      enumerable: descriptor.enumerable,
      get,
      set(this: HTMLMediaElement, value: string) {
        set.call(this, rewriteMediaAddress(String(value), mode));
      },
    });
  }
  const elementProto = Element.prototype;
  const setAttribute = elementProto.setAttribute;
  elementProto.setAttribute = function patchedSetAttribute(this: Element, name: string, value: string) {
    if (this instanceof HTMLMediaElement && String(name).toLowerCase() === 'src') {
      setAttribute.call(this, name, rewriteMediaAddress(String(value), mode));
      return;
    }
    setAttribute.call(this, name, value);
  };
}
