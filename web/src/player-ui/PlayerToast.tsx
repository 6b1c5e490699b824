import { Download, RotateCcw, X } from 'lucide-react';
import { playKey } from '../player';
import { brokenStoredTrack, STORED_FILE_BROKEN, STORED_FILE_ENDED_EARLY } from '../player/storedFailure';
import { downloadAgain, isLocalTrack } from '../session';
import { appStore, setAppState } from '../store';
import { IconButton, runAction } from '../tracks';

export function PlayerToast() {
  const error = appStore((s) => s.error);
  const notice = appStore((s) => s.notice);
  const activeKey = appStore((s) => s.activeKey);
  const text = error ?? notice;
  if (!text) return null;
  // A stored copy that failed is offered to be downloaded again (an imported file cannot be).
  const broken =
    text.includes(STORED_FILE_BROKEN) || text.includes(STORED_FILE_ENDED_EARLY) ? brokenStoredTrack() : null;
  const again = broken && !isLocalTrack(broken) ? broken : null;
  return (
    <div className={error ? 'toast error' : 'toast'} role={error ? 'alert' : 'status'}>
      <span className="toast-text">{text}</span>
      {again && (
        <button
          type="button"
          className="toast-retry"
          onClick={() => {
            setAppState({ error: null, notice: null });
            void runAction(() => downloadAgain(again));
          }}
        >
          <Download size={14} aria-hidden="true" />
          Скачать заново
        </button>
      )}
      {error && activeKey && !again && (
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
