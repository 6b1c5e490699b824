// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from './index';
import { readSettings } from './settings';

const zeros = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0];

describe('stored settings', () => {
  it.each([
    ['a band above the slider', { bands: [60, 0, 0, 0, 0, 0, 0, 0, 0, -60] }, { bands: [12, ...zeros.slice(2), -12] }],
    ['bands that are not a list', { bands: null }, { bands: zeros }],
    ['a band of the wrong type', { bands: [3, '4', null, {}, 5] }, { bands: [3, 0, 0, 0, 5, 0, 0, 0, 0, 0] }],
    ['too many bands', { bands: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] }, { bands: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] }],
    ['a preamp far too loud', { preamp: 1e9 }, { preamp: 0 }],
    ['a preamp below the slider', { preamp: -40 }, { preamp: -12 }],
    ['a preamp that is an object', { preamp: {} }, { preamp: -4 }],
    ['a volume in words', { volume: 'loud' }, { volume: 0.65 }],
    ['a volume above full', { volume: 3 }, { volume: 1 }],
    ['a negative volume', { volume: -0.5 }, { volume: 0 }],
    ['a volume range of nothing', { volumeGain: 0 }, { volumeGain: 0.1 }],
    ['a volume range above full', { volumeGain: 7 }, { volumeGain: 1 }],
    ['a crossfade that is a text', { crossfade: 'yes' }, { crossfade: false }],
    ['a repeat mode that does not exist', { repeat: 'twice' }, { repeat: 'off' }],
    ['a lyrics theme of the wrong type', { lyricsTheme: 1 }, { lyricsTheme: 'cover' }],
    ['a Discord pause word that does not exist', { discordPause: 'never' }, { discordPause: 'delay' }],
    ['a Discord switch that is a number', { discordCover: 0 }, { discordCover: true }],
    ['a preset that is not a name', { preset: ['Рок'] }, { preset: 'Ровный' }],
  ])('%s', (_name, stored, expected) => {
    expect(readSettings(stored, defaultSettings)).toEqual({ ...defaultSettings, ...expected });
  });

  it('keeps every value in range and of its type as stored', () => {
    const stored = {
      crossfade: true,
      volume: 0,
      repeat: 'one',
      bands: [-12, 12, 0, 1, 2, 3, 4, 5, 6, 7],
      preamp: -12,
      preset: 'Рок',
      volumeGain: 0.15,
      lyricsTheme: 'app',
      discordName: 'artist',
      futureKey: { kept: true },
    };
    expect(readSettings(stored, defaultSettings)).toEqual({ ...defaultSettings, ...stored });
  });

  it.each([[null], ['settings'], [42], [[1, 2]]])('a stored %j that is not an object gives the defaults', (stored) => {
    expect(readSettings(stored, defaultSettings)).toEqual(defaultSettings);
  });

  describe('at start', () => {
    beforeEach(() => localStorage.clear());

    it('the store starts with the checked settings', async () => {
      localStorage.setItem('zvk.web.providers.settings', JSON.stringify({ bands: null, preamp: {}, volume: 'loud' }));
      vi.resetModules();
      const { appStore } = await import('./index');
      const { settings } = appStore.getState();
      expect(settings.bands).toEqual(zeros);
      expect(settings.preamp).toBe(-4);
      expect(settings.volume).toBe(0.65);
    });
  });
});
