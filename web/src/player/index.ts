// The player: play queue, playback engine and audio output.
import * as controls from './controls';
import { engine } from './engine';
import { setArtworkRule, type CoverRule } from './media';
import * as output from './output';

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
export { resumeAfterLoss } from './resume';
export type { QueueSource, PlayerEntry } from './queue';

export const { pause, next, previous, seek, toggle, playKey } = engine;

/**
 * The whole player in one record, for callers that take the module whole: the page's engine
 * (its current element as `audio`) with the queue operations and the audio output.
 */
export const player = Object.assign(Object.create(engine) as typeof engine, controls, output);

/**
 * Starts the player once for the page and answers its operations. `coverRule` is the page's
 * rule for cover addresses, which the media controls' artwork follows too.
 */
export function startPlayer(coverRule?: CoverRule): typeof player {
  if (coverRule) setArtworkRule(coverRule);
  controls.startWiring();
  return player;
}
