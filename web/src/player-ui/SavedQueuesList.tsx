import { useState } from 'react';
import { Disc3, Play, Trash2 } from 'lucide-react';
import type { Track } from '../api/types';
import { playTracks } from '../player';
import { appStore, setAppState } from '../store';
import { EmptyState, IconButton, ModalDialog, TrackTable } from '../tracks';

export function removeSavedQueue(id: string): void {
  setAppState((s) => ({ savedQueues: s.savedQueues.filter((q) => q.id !== id) }));
}

/** Drops every track with this id from a saved queue. */
export function removeFromSavedQueue(id: string, trackId: string): void {
  setAppState((s) => ({
    savedQueues: s.savedQueues.map((q) =>
      q.id === id ? { ...q, tracks: q.tracks.filter((t) => t.id !== trackId) } : q,
    ),
  }));
}

export function SavedQueuesList({ onAdd }: { onAdd?: (track: Track) => void }) {
  const savedQueues = appStore((s) => s.savedQueues);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const selected = savedQueues.find((q) => q.id === selectedId) ?? null;

  if (!savedQueues.length) {
    return (
      <EmptyState icon={Disc3} title="Нет сохранённых очередей" text="Сохраните текущую очередь в панели плеера." />
    );
  }
  return (
    <div className="saved-queues">
      <ul className="saved-queue-list">
        {savedQueues.map((q) => (
          <li key={q.id} className={q.id === selectedId ? 'saved-queue selected' : 'saved-queue'}>
            <button
              type="button"
              className="saved-queue-open"
              aria-pressed={q.id === selectedId}
              onClick={() => setSelectedId(q.id)}
            >
              <span className="saved-queue-icon">
                <Disc3 size={18} aria-hidden="true" />
              </span>
              <span className="saved-queue-text">
                <span className="track-title">{q.name}</span>
                <span className="track-artist">{q.tracks.length} треков</span>
              </span>
            </button>
            <IconButton label={`Слушать ${q.name}`} disabled={!q.tracks.length} onClick={() => playTracks(q.tracks)}>
              <Play size={15} fill="currentColor" aria-hidden="true" />
            </IconButton>
            <IconButton
              label={`Удалить очередь ${q.name}`}
              onClick={() => {
                removeSavedQueue(q.id);
                if (selectedId === q.id) setSelectedId(null);
              }}
            >
              <Trash2 size={15} aria-hidden="true" />
            </IconButton>
          </li>
        ))}
      </ul>
      {selected && (
        <section className="saved-queue-detail">
          <div className="section-head">
            <h2>{selected.name}</h2>
            <button
              type="button"
              className="primary-button"
              disabled={!selected.tracks.length}
              onClick={() => playTracks(selected.tracks)}
            >
              <Play size={15} fill="currentColor" aria-hidden="true" />
              Слушать очередь
            </button>
          </div>
          <TrackTable
            tracks={selected.tracks}
            onAdd={onAdd}
            onRemove={(track) => removeFromSavedQueue(selected.id, track.id)}
          />
        </section>
      )}
    </div>
  );
}

/** The saved queues in a dialog. Adding a track closes it first, so the playlist chooser is not stacked on it. */
export function SavedQueuesDialog({ onClose, onAdd }: { onClose: () => void; onAdd?: (track: Track) => void }) {
  return (
    <ModalDialog title="Сохранённые очереди" wide onClose={onClose}>
      <SavedQueuesList
        onAdd={
          onAdd &&
          ((track) => {
            onClose();
            onAdd(track);
          })
        }
      />
    </ModalDialog>
  );
}
