import { Play, Shuffle } from 'lucide-react';
import type { Track } from '../api/types';
import { playShuffled, playTracks } from '../player';
import { appStore } from '../store';
import { IconButton } from './controls';
import { runAction } from './runAction';

/** "Слушать" from the first track and "Перемешать" (lit while shuffle is on); both off for an empty list. */
export function ListenButtons({ tracks }: { tracks: Track[] }) {
  const shuffleOn = appStore((s) => s.settings.shuffle);
  return (
    <>
      <button
        type="button"
        className="primary-button"
        disabled={tracks.length === 0}
        onClick={() => void runAction(() => playTracks(tracks, 0))}
      >
        <Play size={15} aria-hidden="true" /> Слушать
      </button>
      <IconButton
        label="Перемешать"
        active={shuffleOn}
        disabled={tracks.length === 0}
        onClick={() => void runAction(() => playShuffled(tracks))}
      >
        <Shuffle size={16} aria-hidden="true" />
      </IconButton>
    </>
  );
}
