// The background colour of the full-screen lyrics, taken from the cover's pixels.

export interface Hsl {
  h: number;
  s: number;
  l: number;
}

/** r, g, b in 0..255; h in degrees 0..360, s and l in 0..1. */
export function rgbToHsl(r: number, g: number, b: number): Hsl {
  const rn = r / 255;
  const gn = g / 255;
  const bn = b / 255;
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = d / (1 - Math.abs(2 * l - 1));
  let h: number;
  if (max === rn) h = ((gn - bn) / d) % 6;
  else if (max === gn) h = (bn - rn) / d + 2;
  else h = (rn - gn) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  return { h, s, l };
}

export function hslToRgb({ h, s, l }: Hsl): [number, number, number] {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const hp = (((h % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  const m = l - c / 2;
  let rgb: [number, number, number];
  if (hp < 1) rgb = [c, x, 0];
  else if (hp < 2) rgb = [x, c, 0];
  else if (hp < 3) rgb = [0, c, x];
  else if (hp < 4) rgb = [0, x, c];
  else if (hp < 5) rgb = [x, 0, c];
  else rgb = [c, 0, x];
  return rgb.map((v) => Math.round((v + m) * 255)) as [number, number, number];
}

const BUCKETS = 12;
const BUCKET_WEIGHT = 0.6;

/**
 * The tint of RGBA pixel data: the most weighty hue (vivid, mid-light pixels weigh most)
 * or the plain average, then darkened and calmed so white text stays readable.
 */
export function coverTint(pixels: ArrayLike<number>): string | null {
  const plain = [0, 0, 0];
  let count = 0;
  const sums = Array.from({ length: BUCKETS }, () => ({ r: 0, g: 0, b: 0, w: 0 }));
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    if (pixels[i + 3] < 128) continue;
    const r = pixels[i];
    const g = pixels[i + 1];
    const b = pixels[i + 2];
    plain[0] += r;
    plain[1] += g;
    plain[2] += b;
    count++;
    const { h, s, l } = rgbToHsl(r, g, b);
    const w = s * (1 - Math.abs(2 * l - 1)) + 0.02;
    const bucket = sums[Math.floor(h / 30) % BUCKETS];
    bucket.r += r * w;
    bucket.g += g * w;
    bucket.b += b * w;
    bucket.w += w;
  }
  if (count === 0) return null;
  let heaviest = sums[0];
  for (const bucket of sums) if (bucket.w > heaviest.w) heaviest = bucket;
  const colour =
    heaviest.w > BUCKET_WEIGHT
      ? [heaviest.r / heaviest.w, heaviest.g / heaviest.w, heaviest.b / heaviest.w]
      : plain.map((v) => v / count);
  const hsl = rgbToHsl(Math.round(colour[0]), Math.round(colour[1]), Math.round(colour[2]));
  const [r, g, b] = hslToRgb({ h: hsl.h, s: Math.min(hsl.s, 0.55), l: Math.min(Math.max(hsl.l, 0.2), 0.34) });
  return `rgb(${r}, ${g}, ${b})`;
}
