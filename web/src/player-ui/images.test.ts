import { describe, expect, it } from 'vitest';
import { imageProblem, splitDataUrl } from './images';

describe('playlist pictures', () => {
  it.each([
    [{ type: 'image/png', size: 10 * 1024 * 1024 }, null],
    [{ type: 'image/jpeg', size: 1 }, null],
    [{ type: 'image/webp', size: 1 }, null],
    [{ type: 'image/png', size: 10 * 1024 * 1024 + 1 }, 'Выберите PNG, JPEG или WebP размером до 10 МБ.'],
    [{ type: 'image/gif', size: 10 }, 'Выберите PNG, JPEG или WebP размером до 10 МБ.'],
    [{ type: '', size: 10 }, 'Выберите PNG, JPEG или WebP размером до 10 МБ.'],
  ])('photo %j → %j', (file, problem) => {
    expect(imageProblem(file)).toBe(problem);
  });

  it('splits a data address into its type and payload', () => {
    expect(splitDataUrl('data:image/png;base64,iVBO=')).toEqual({ mimeType: 'image/png', dataBase64: 'iVBO=' });
    expect(splitDataUrl('data:text/plain,hello')).toBeNull();
  });
});
