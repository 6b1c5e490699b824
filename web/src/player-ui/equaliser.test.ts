import { describe, expect, it } from 'vitest';
import { bandCaption, gainText } from './equaliser';

describe('equaliser captions', () => {
  it.each([
    [31, '31'],
    [500, '500'],
    [1000, '1k'],
    [16000, '16k'],
  ])('band %d Hz is captioned %s', (hz, text) => {
    expect(bandCaption(hz)).toBe(text);
  });

  it.each([
    [3, '+3 dB'],
    [0, '0 dB'],
    [-12, '-12 dB'],
  ])('gain %d reads %s', (db, text) => {
    expect(gainText(db)).toBe(text);
  });
});
