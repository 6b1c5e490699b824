// When a crossfade may begin, and the shape of its ramps.
import type { RepeatMode } from '../store';

export const CROSSFADE_SECONDS = 4;
export const CROSSFADE_LATEST = 3.8;

export interface CrossfadeState {
  crossfade: boolean;
  repeat: RepeatMode;
  sleepAtEnd: boolean;
  done: boolean;
  armed: boolean;
  playing: boolean;
  duration: number;
  currentTime: number;
}

/** "wait": nothing yet; "arm": more than the fade's length remains; "try": the moment to start. */
export function crossfadeStep(s: CrossfadeState): 'wait' | 'arm' | 'try' {
  if (!s.crossfade || s.repeat === 'one' || s.sleepAtEnd || s.done || !s.playing) return 'wait';
  if (!Number.isFinite(s.duration) || s.duration <= CROSSFADE_SECONDS) return 'wait';
  const remaining = s.duration - s.currentTime;
  if (remaining > CROSSFADE_SECONDS) return 'arm';
  if (!s.armed || remaining <= 0) return 'wait';
  return 'try';
}

export function canStartCrossfade(remaining: number, nextReady: boolean, bothDrm: boolean): boolean {
  return remaining >= CROSSFADE_LATEST && nextReady && !bothDrm;
}

const clamp01 = (n: number) => (Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0);

/** Equal-power ramps: the incoming rises on a sine, the outgoing falls on a cosine. */
export const incomingRamp = (progress: number) => Math.sin((clamp01(progress) * Math.PI) / 2);
export const outgoingRamp = (progress: number) => Math.cos((clamp01(progress) * Math.PI) / 2);
