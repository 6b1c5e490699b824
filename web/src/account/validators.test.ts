import { describe, expect, it } from 'vitest';
import { isValidEmail, isValidPassword } from './validators';

describe('isValidPassword', () => {
  it.each([
    ['abcdefgh', false],
    ['12345678', false],
    ['абвгде 12', false],
    ['абвгде12', true],
    ['Ёжикёж12', true],
    ['abc1234', false],
    ['abcd1234', true],
    ['abcd\t1234', false],
  ])('%j → %s', (text, ok) => expect(isValidPassword(text)).toBe(ok));
});

describe('isValidEmail', () => {
  it.each([
    ['a@b.cd', true],
    ['  User.Name@Mail.Example.RU  ', true],
    ['a@b.c', false],
    ['a@@b.cd', false],
    ['a b@c.de', false],
    ['@b.cd', false],
    ['a@.cd', false],
    ['a@bcd', false],
  ])('%j → %s', (text, ok) => expect(isValidEmail(text)).toBe(ok));
});
