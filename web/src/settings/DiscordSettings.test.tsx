// @vitest-environment jsdom
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore, initialState, updateSettings } from '../store';
import { mountEachTest } from '../testing/dom';

// The shell's status answer and its events, driven by the test.
const shell = vi.hoisted(() => ({
  answer: null as ((word: string) => void) | null,
  event: null as ((word: string) => void) | null,
}));
vi.mock('../discord', () => ({
  discordStatus: () => new Promise<string>((resolve) => (shell.answer = resolve)),
  onDiscordStatus: (callback: (word: string) => void) => {
    shell.event = callback;
    return () => undefined;
  },
}));

const { DiscordSettings } = await import('./DiscordSettings');

const shown = () => document.querySelector('[data-discord-status]')?.textContent;

describe('Discord status on the settings page', () => {
  const mounted = mountEachTest();
  beforeEach(() => {
    appStore.setState(initialState(), true);
    updateSettings({ discordEnabled: true });
  });

  it('follows the first answer, then the events', async () => {
    await mounted.render(<DiscordSettings />);
    await act(async () => shell.answer!('connecting'));
    expect(shown()).toBe('Discord не найден. Запустите Discord, подключение произойдёт автоматически');
    await act(async () => shell.event!('connected'));
    expect(shown()).toBe('Подключено к Discord');
  });

  it('keeps an event that came before the first answer', async () => {
    await mounted.render(<DiscordSettings />);
    await act(async () => shell.event!('connected'));
    await act(async () => shell.answer!('connecting'));
    expect(shown()).toBe('Подключено к Discord');
  });
});
