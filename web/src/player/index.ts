// The player: play queue, playback engine and audio output.
import {
  clearQueue,
  enqueue,
  mediaAction,
  moveQueue,
  playShuffled,
  playTracks,
  removeQueue,
  shuffle,
  sleep,
  startWiring,
} from './controls';
import * as engine from './engine';
import { applyEqualiser, audioContext, buildEqualiserChain, frequencies, presets } from './output';

export { audio, pause, next, previous, seek, toggle, playKey } from './engine';
export {
  playTracks,
  playShuffled,
  enqueue,
  shuffle,
  moveQueue,
  removeQueue,
  clearQueue,
  sleep,
  mediaAction,
} from './controls';
export { frequencies, presets, CUSTOM_PRESET, outputLevel } from './output';
export { makeQueueEntries, shuffledOrder, nextIndex, moveItem, nextPlayableKey } from './queue';
export { playbackErrorMessage, redactError, hlsErrorText } from './errors';
export type { QueueSource, PlayerEntry } from './queue';

/** Every operation of the player in one record, for callers that take the module whole. */
export const player = {
  playTracks,
  playShuffled,
  enqueue,
  shuffle,
  moveQueue,
  removeQueue,
  clearQueue,
  sleep,
  mediaAction,
  toggle: engine.toggle,
  pause: engine.pause,
  next: engine.next,
  previous: engine.previous,
  seek: engine.seek,
  playKey: engine.playKey,
  get audio() {
    return engine.audio;
  },
  engineState: engine.engineState,
  audioContext,
  buildEqualiserChain,
  applyEqualiser,
  frequencies,
  presets,
};

/** Starts the player once for the page and answers its operations. */
export function startPlayer(): typeof player {
  startWiring();
  return player;
}
