// Playlist pictures the editor accepts, and the data addresses it reads them as.

export const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
export const IMAGE_LIMIT_BYTES = 10 * 1024 * 1024;
export const IMAGE_REFUSED = 'Выберите PNG, JPEG или WebP размером до 10 МБ.';

export function imageProblem(file: { type: string; size: number }): string | null {
  return IMAGE_TYPES.includes(file.type) && file.size <= IMAGE_LIMIT_BYTES ? null : IMAGE_REFUSED;
}

/** Type and Base64 payload of a "data:" address, or null for anything else. */
export function splitDataUrl(url: string): { mimeType: string; dataBase64: string } | null {
  const m = /^data:([^;,]+);base64,(.*)$/s.exec(url);
  return m ? { mimeType: m[1], dataBase64: m[2] } : null;
}
