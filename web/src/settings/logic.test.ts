import { describe, expect, it } from 'vitest';
import { authenticatorCodeProblem, formatJoinDate, imageProblem, newPasswordProblem, parseVolumeGain } from './logic';
import { profileLink } from './privacy';

describe('volume range field', () => {
  it.each([
    ['0,5', 0.5],
    ['0.5', 0.5],
    [' 1 ', 1],
    ['0,1', 0.1],
    ['1,0', 1],
    ['0,05', null],
    ['2', null],
    ['', null],
    ['abc', null],
    ['0,5,1', null],
    ['-0,5', null],
    ['1e-1', null],
  ])('%j → %s', (text, want) => {
    expect(parseVolumeGain(text)).toBe(want);
  });
});

describe('picked images', () => {
  const MB = 1024 * 1024;
  it.each([
    ['image/png', 1 * MB, null],
    ['image/webp', 10 * MB, null],
    ['image/jpeg', 12 * MB, 'Изображение должно быть меньше 10 МБ.'],
    ['image/gif', 1000, 'Выберите PNG, JPEG или WebP.'],
    ['', 1000, 'Выберите PNG, JPEG или WebP.'],
  ])('%s of %s bytes', (type, size, want) => {
    expect(imageProblem({ type, size })).toBe(want);
  });
});

describe('new password', () => {
  it.each([
    ['abcdefg1', 'abcdefg1', null],
    ['abcdefg1', 'abcdefg2', 'Пароли не совпадают'],
    ['абвгдеж1', 'абвгдеж1', 'Пароль: минимум 8 символов, буквы и цифры, без пробелов'],
    ['abc defg1', 'abc defg1', 'Пароль: минимум 8 символов, буквы и цифры, без пробелов'],
    ['abcdefgh', 'abcdefgh', 'Пароль: минимум 8 символов, буквы и цифры, без пробелов'],
    ['abc1', 'abc1', 'Пароль: минимум 8 символов, буквы и цифры, без пробелов'],
  ])('%s / %s', (a, b, want) => {
    expect(newPasswordProblem(a, b)).toBe(want);
  });
});

describe('authenticator code', () => {
  it.each([
    [' 123456 ', null],
    ['12345', 'Введите 6 цифр кода'],
    ['12a456', 'Введите 6 цифр кода'],
    ['', 'Введите 6 цифр кода'],
  ])('%j', (code, want) => {
    expect(authenticatorCodeProblem(code)).toBe(want);
  });
});

it('join date', () => {
  expect(formatJoinDate(new Date(2026, 2, 7, 12).toISOString())).toBe('7 марта 2026 г.');
  expect(formatJoinDate('never')).toBe('—');
  expect(formatJoinDate(undefined)).toBe('—');
});

describe('public profile link', () => {
  it.each([
    ['100200', 'https://zvk.example/users/100200'],
    ['a/b?c#d', 'https://zvk.example/users/a%2Fb%3Fc%23d'],
  ])('%s', (number, want) => {
    expect(profileLink(number, 'https://zvk.example')).toBe(want);
  });
});
