import { describe, expect, it } from 'vitest';
import { coverTint, hslToRgb, rgbToHsl } from './tint';

const pixels = (...list: Array<[number, number, number, number?]>) =>
  Uint8ClampedArray.from(list.flatMap(([r, g, b, a = 255]) => [r, g, b, a]));
const repeat = (count: number, pixel: [number, number, number, number?]) => Array.from({ length: count }, () => pixel);

describe('cover tint', () => {
  it.each<[number, number, number]>([
    [255, 0, 0],
    [12, 200, 99],
    [0, 0, 0],
    [255, 255, 255],
    [128, 64, 200],
  ])('rgb(%s, %s, %s) survives the trip through hue, saturation and lightness', (r, g, b) => {
    expect(hslToRgb(rgbToHsl(r, g, b))).toEqual([r, g, b]);
  });

  it.each<[string, Uint8ClampedArray, string | null]>([
    ['no pixels', pixels(), null],
    ['only see-through pixels', pixels([255, 0, 0, 0], [0, 255, 0, 127]), null],
    // Pure red: saturation limited to 0.55, lightness to 0.34.
    ['a vivid cover is calmed and darkened', pixels(...repeat(4, [255, 0, 0])), 'rgb(134, 39, 39)'],
    // Greys weigh 0.02 each, below the bucket threshold: the plain average, lifted to 0.2.
    ['a grey cover takes the plain average', pixels(...repeat(8, [10, 10, 10])), 'rgb(51, 51, 51)'],
    [
      'the weightiest hue wins over a larger grey part',
      pixels(...repeat(20, [200, 200, 200]), ...repeat(2, [0, 0, 255])),
      'rgb(39, 39, 134)',
    ],
  ])('%s', (_, data, tint) => {
    expect(coverTint(data)).toBe(tint);
  });
});
