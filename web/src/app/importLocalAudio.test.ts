import { describe, expect, it } from 'vitest';
import { audioImport } from '../frame/desktop';
import { importProgressText, importSummary } from './importLocalAudio';

describe('audio import answer', () => {
  it.each([
    [[{ id: 'local:1' }], { tracks: [{ id: 'local:1' }], skipped: [] }],
    [
      { tracks: [{ id: 'local:2' }], skipped: [{ name: 'a.txt', reason: 'это не аудиофайл' }, { name: 5 }] },
      { tracks: [{ id: 'local:2' }], skipped: [{ name: 'a.txt', reason: 'это не аудиофайл' }] },
    ],
    [null, { tracks: [], skipped: [] }],
  ])('reads %j', (answer, expected) => {
    expect(audioImport(answer)).toEqual(expected);
  });
});

describe('import summary', () => {
  it('tells the files added and every file left out with its reason', () => {
    expect(
      importSummary(2, [
        { name: 'notes.txt', reason: 'это не аудиофайл' },
        { name: 'big.flac', reason: 'файл больше 2 ГБ' },
      ]),
    ).toBe(
      'Добавлено файлов: 2. Файл «notes.txt» не добавлен: это не аудиофайл. Файл «big.flac» не добавлен: файл больше 2 ГБ.',
    );
    expect(importSummary(0, [{ name: 'pipe.mp3', reason: 'это не обычный файл (канал или устройство)' }])).toBe(
      'Файл «pipe.mp3» не добавлен: это не обычный файл (канал или устройство).',
    );
    expect(importSummary(2, [])).toBe('Добавлено файлов: 2');
    expect(importSummary(0, [])).toBe('');
  });

  it('tells how far a long copy is', () => {
    expect(importProgressText({ name: 'Long.flac', copied: 512, bytes: 2048 })).toBe('Копирование «Long.flac»: 25%');
    expect(importProgressText({ name: 'x', copied: 5, bytes: 0 })).toBe('Копирование «x»: 0%');
  });
});
