import { useState } from 'react';
import { sleep } from '../player';
import { appStore, setAppState, showNotice } from '../store';
import { ModalDialog } from '../tracks';
import { sleepMinutesValid } from './sleep';

export const SLEEP_CHOICES = [15, 30, 45, 60, 90];

export function SleepTimerDialog() {
  const running = appStore((s) => s.sleepDeadline !== null || s.sleepAtEnd);
  const [text, setText] = useState('30');
  const minutes = text.trim() === '' ? NaN : Number(text);
  const valid = sleepMinutesValid(minutes);
  const close = () => setAppState({ modal: null });
  return (
    <ModalDialog title="Таймер сна" onClose={close} className="sleep-dialog">
      <div className="sleep-dial" aria-live="polite">
        <strong>{Number.isFinite(minutes) ? minutes : '—'}</strong>
        <span>минут</span>
      </div>
      <div className="sleep-chips" role="group" aria-label="Быстрый выбор">
        {SLEEP_CHOICES.map((m) => (
          <button
            key={m}
            type="button"
            className={minutes === m ? 'chip selected' : 'chip'}
            aria-pressed={minutes === m}
            onClick={() => setText(String(m))}
          >
            {m} мин
          </button>
        ))}
      </div>
      <label className="field">
        <span>Минуты</span>
        <input type="number" min={1} max={720} value={text} onChange={(e) => setText(e.target.value)} />
      </label>
      <div className="dialog-actions">
        <button
          type="button"
          className="primary-button"
          disabled={!valid}
          onClick={() => {
            if (!valid) return;
            sleep(minutes);
            close();
            showNotice(`Музыка остановится через ${minutes} мин`);
          }}
        >
          Запустить таймер
        </button>
        <button
          type="button"
          className="secondary-button"
          onClick={() => {
            sleep(null);
            setAppState({ sleepAtEnd: true });
            close();
            showNotice('Остановимся после текущего трека');
          }}
        >
          После текущего трека
        </button>
        {running && (
          <button
            type="button"
            className="text-button danger"
            onClick={() => {
              sleep(null);
              close();
            }}
          >
            Отменить таймер
          </button>
        )}
      </div>
    </ModalDialog>
  );
}
