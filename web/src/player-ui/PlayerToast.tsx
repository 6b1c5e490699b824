import { RotateCcw, X } from 'lucide-react';
import { playKey } from '../player';
import { appStore, setAppState } from '../store';
import { IconButton } from '../tracks';

export function PlayerToast() {
  const error = appStore((s) => s.error);
  const notice = appStore((s) => s.notice);
  const activeKey = appStore((s) => s.activeKey);
  const text = error ?? notice;
  if (!text) return null;
  return (
    <div className={error ? 'toast error' : 'toast'} role={error ? 'alert' : 'status'}>
      <span className="toast-text">{text}</span>
      {error && activeKey && (
        <button type="button" className="toast-retry" onClick={() => void playKey(activeKey)}>
          <RotateCcw size={14} aria-hidden="true" />
          Повторить
        </button>
      )}
      <IconButton label="Закрыть сообщение" onClick={() => setAppState({ error: null, notice: null })}>
        <X size={15} aria-hidden="true" />
      </IconButton>
    </div>
  );
}
