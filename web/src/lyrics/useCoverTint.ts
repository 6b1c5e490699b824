import { useEffect, useState } from 'react';
import { BoundedMap } from './boundedMap';
import { coverTint } from './tint';

const SIZE = 32;
const tints = new BoundedMap<string, string | null>(60);

function readTint(url: string): Promise<string | null> {
  return new Promise((resolve) => {
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.onload = () => {
      try {
        const canvas = document.createElement('canvas');
        canvas.width = SIZE;
        canvas.height = SIZE;
        const context = canvas.getContext('2d');
        if (!context) return resolve(null);
        context.drawImage(image, 0, 0, SIZE, SIZE);
        resolve(coverTint(context.getImageData(0, 0, SIZE, SIZE).data));
      } catch {
        // A cover from an origin that refuses reading leaves the view untinted.
        resolve(null);
      }
    };
    image.onerror = () => resolve(null);
    image.src = url;
  });
}

/** The cover's tint as a CSS colour, or null; remembered per address for the page's life. */
export function useCoverTint(url: string | null | undefined): string | null {
  const [found, setFound] = useState<{ url: string; tint: string | null } | null>(null);
  useEffect(() => {
    if (!url || tints.has(url)) return;
    let live = true;
    void readTint(url).then((tint) => {
      tints.set(url, tint);
      if (live) setFound({ url, tint });
    });
    return () => {
      live = false;
    };
  }, [url]);
  if (!url) return null;
  if (tints.has(url)) return tints.get(url) ?? null;
  return found?.url === url ? found.tint : null;
}
