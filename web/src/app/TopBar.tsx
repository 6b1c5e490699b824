import { ChevronLeft, Timer } from 'lucide-react';
import { backToSearch } from '../routing';
import { appStore, setAppState } from '../store';
import { formatTime } from '../tracks';
import { useClock } from './useTimers';

/** The sleep timer's time left, or "to the end of the track". */
function SleepStatus() {
  const sleepDeadline = appStore((s) => s.sleepDeadline);
  const sleepAtEnd = appStore((s) => s.sleepAtEnd);
  const now = useClock();
  if (sleepDeadline === null && !sleepAtEnd) return null;
  return (
    <button type="button" className="sleep-status" onClick={() => setAppState({ modal: 'sleep' })}>
      <Timer size={15} aria-hidden="true" />
      {sleepAtEnd ? 'До конца трека' : formatTime(Math.max(0, ((sleepDeadline ?? now) - now) / 1000))}
    </button>
  );
}

/** The way back from a playlist or a catalog page, and the sleep timer. */
export function TopBar() {
  const view = appStore((s) => s.view);
  return (
    <div className="top-bar">
      {view === 'playlist' && (
        <button
          type="button"
          className="back-button"
          onClick={() => setAppState({ view: 'library', librarySection: 'playlists' })}
        >
          <ChevronLeft size={16} aria-hidden="true" /> Плейлисты
        </button>
      )}
      {view === 'collection' && (
        <button type="button" className="back-button" onClick={backToSearch}>
          <ChevronLeft size={16} aria-hidden="true" /> Поиск
        </button>
      )}
      <SleepStatus />
    </div>
  );
}
