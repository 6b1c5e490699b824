import { useEffect, useState } from 'react';
import type { Track } from '../api/types';
import { Cover } from '../tracks';

const LEAVE_MS = 280;

// What the sheet shows of a track: a placeholder resolved into its track keeps its cover.
const coverOf = (track: Track | null) => track?.artworkUrl || '';

/** The sheet's cover: on a track change the old cover leaves, backwards when the queue went back. */
export function CoverTransition({ track, index }: { track: Track | null; index: number }) {
  const [current, setCurrent] = useState({ track, index });
  const [leaving, setLeaving] = useState<{ track: Track; direction: 1 | -1 } | null>(null);
  if (current.track?.id !== track?.id) {
    if (current.track && track && coverOf(current.track) !== coverOf(track))
      setLeaving({ track: current.track, direction: index < current.index ? -1 : 1 });
    setCurrent({ track, index });
  }
  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => setLeaving(null), LEAVE_MS);
    return () => clearTimeout(timer);
  }, [leaving]);
  return (
    <div className="sheet-cover">
      {leaving && (
        <div className={`sheet-cover-leaving ${leaving.direction < 0 ? 'backward' : 'forward'}`} aria-hidden="true">
          <Cover item={leaving.track} />
        </div>
      )}
      <Cover item={track} />
    </div>
  );
}
