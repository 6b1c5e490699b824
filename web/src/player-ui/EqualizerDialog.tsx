import type { CSSProperties } from 'react';
import { CUSTOM_PRESET, frequencies, presets } from '../player';
import { appStore, setAppState, updateSettings } from '../store';
import { ModalDialog } from '../tracks';
import { bandCaption, gainText } from './equaliser';

export const FLAT_PRESET = 'Ровный';

export function setBand(index: number, gain: number): void {
  const { bands } = appStore.getState().settings;
  const next = bands.slice();
  next[index] = gain;
  updateSettings({ bands: next, preset: CUSTOM_PRESET, eqEnabled: true });
}

export function choosePreset(name: string): void {
  const gains = presets[name];
  if (!gains) return;
  updateSettings({ bands: gains.slice(), preset: name, eqEnabled: true });
}

export function resetEqualiser(): void {
  updateSettings({ bands: frequencies.map(() => 0), preamp: -4, preset: FLAT_PRESET });
}

/** How far the slider's track is filled, for the drawn track (the styles read --fill). */
function fillStyle(value: number, min: number, max: number): CSSProperties {
  const part = Math.min(1, Math.max(0, (value - min) / (max - min)));
  return { '--fill': `${part * 100}%` } as CSSProperties;
}

export function EqualizerDialog() {
  const settings = appStore((s) => s.settings);
  const close = () => setAppState({ modal: null });
  return (
    <ModalDialog title="Эквалайзер" wide onClose={close} className="eq-dialog">
      <div className="eq-line">
        <span>10 полос</span>
        <button
          type="button"
          role="switch"
          aria-checked={settings.eqEnabled}
          aria-label="Включить эквалайзер"
          className={settings.eqEnabled ? 'switch on' : 'switch'}
          onClick={() => updateSettings({ eqEnabled: !settings.eqEnabled })}
        >
          <i />
        </button>
      </div>
      <div className="eq-presets" role="group" aria-label="Пресеты">
        {Object.keys(presets).map((name) => (
          <button
            key={name}
            type="button"
            className={settings.preset === name ? 'chip selected' : 'chip'}
            aria-pressed={settings.preset === name}
            onClick={() => choosePreset(name)}
          >
            {name}
          </button>
        ))}
        {settings.preset === CUSTOM_PRESET && (
          <span className="chip selected" aria-current="true">
            {CUSTOM_PRESET}
          </span>
        )}
      </div>
      <div className="eq-bands">
        {frequencies.map((hz, i) => {
          const gain = Number(settings.bands[i]) || 0;
          return (
            <div className="eq-band" key={hz}>
              <span className="eq-gain">{gainText(gain)}</span>
              <div className="eq-slider">
                <input
                  type="range"
                  className="eq-range"
                  aria-label={`${hz} Гц`}
                  aria-orientation="vertical"
                  min={-12}
                  max={12}
                  step={1}
                  value={gain}
                  style={fillStyle(gain, -12, 12)}
                  onChange={(e) => setBand(i, Number(e.target.value))}
                />
              </div>
              <span className="eq-hz">{bandCaption(hz)}</span>
            </div>
          );
        })}
      </div>
      <div className="eq-preamp">
        <div className="eq-line">
          <span>Предусиление</span>
          <span>{settings.preamp} dB</span>
        </div>
        <input
          type="range"
          className="eq-range"
          aria-label="Предусиление"
          min={-12}
          max={0}
          step={1}
          value={settings.preamp}
          style={fillStyle(settings.preamp, -12, 0)}
          onChange={(e) => updateSettings({ preamp: Number(e.target.value) })}
        />
        <p className="hint">Предусиление помогает избежать перегрузки звука.</p>
      </div>
      <button type="button" className="secondary-button" onClick={resetEqualiser}>
        Сбросить настройки
      </button>
    </ModalDialog>
  );
}
