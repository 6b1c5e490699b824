import { useState } from 'react';
import { appStore, setAppState, showNotice, type SavedQueue } from '../store';
import { ModalDialog } from '../tracks';
import type { PlayerVariant } from './PlayerBar';
import { FormBox } from '../frame';

export function saveQueue(name: string): SavedQueue | null {
  const trimmed = name.trim().slice(0, 100);
  if (!trimmed) return null;
  const saved: SavedQueue = {
    id: crypto.randomUUID(),
    name: trimmed,
    tracks: appStore.getState().queue.map((e) => e.track),
    createdAt: new Date().toISOString(),
  };
  setAppState((s) => ({ savedQueues: [saved, ...s.savedQueues] }));
  return saved;
}

export function SaveQueueDialog({ variant = 'main', onClose }: { variant?: PlayerVariant; onClose: () => void }) {
  const count = appStore((s) => s.queue.length);
  const [name, setName] = useState('');
  return (
    <ModalDialog title="Сохранить очередь" onClose={onClose}>
      <FormBox
        className="dialog-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!saveQueue(name)) return;
          onClose();
          showNotice(
            variant === 'main' ? 'Очередь сохранена на этом компьютере' : 'Очередь сохранена на этом устройстве',
          );
        }}
      >
        <label className="field">
          <span>Название</span>
          <input
            required
            data-autofocus
            maxLength={100}
            placeholder="Вечер без спешки"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <p className="hint">{count} треков. Будут доступны в «Моя музыка / Очереди».</p>
        <button type="submit" className="primary-button">
          Сохранить очередь
        </button>
      </FormBox>
    </ModalDialog>
  );
}
