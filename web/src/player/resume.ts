// When the page's web process ends under it (a crash, a kill), the shell loads the page
// again. The page hands the listener's place over to the shell as it changes; the page that
// comes after the loss reads it back once, says that the player was restarted and plays on
// from there. The queue itself comes back the usual way, from the program's keeper.
import { shell } from '../frame/shell';
import { appStore, setAppState, showNotice, type AppState, type QueueEntry } from '../store';
import { engine } from './engine';

export const RESTARTED_NOTICE = 'Плеер перезапущен после сбоя';
/** How far the position may move before the shell hears of it again. */
export const PLACE_STEP_S = 2;

/** The listener's place: the entry, where in it, whether it plays, and the sleep timer. */
export interface Place {
  activeKey: string | null;
  position: number;
  playing: boolean;
  sleepDeadline: number | null;
  sleepAtEnd: boolean;
}

export function placeOf(s: AppState): Place {
  return {
    activeKey: s.activeKey,
    position: Number.isFinite(s.position) && s.position > 0 ? s.position : 0,
    // A track still loading is one the listener wants to hear.
    playing: s.playing || s.buffering,
    sleepDeadline: s.sleepDeadline,
    sleepAtEnd: s.sleepAtEnd,
  };
}

/** Whether `next` says more than what was told: another entry, state or timer, or a new position. */
export function placeChanged(next: Place, told: Place | null): boolean {
  if (!told) return true;
  return (
    next.activeKey !== told.activeKey ||
    next.playing !== told.playing ||
    next.sleepDeadline !== told.sleepDeadline ||
    next.sleepAtEnd !== told.sleepAtEnd ||
    Math.abs(next.position - told.position) >= PLACE_STEP_S
  );
}

export interface ResumePoint {
  /** The entry to take up, or null when the queue no longer holds it. */
  key: string | null;
  position: number;
  duration: number;
  playing: boolean;
  sleepDeadline: number | null;
  sleepAtEnd: boolean;
}

/** What the page takes up from the shell's answer, against the queue as it came back, at `now`. */
export function resumePoint(answer: Record<string, unknown>, queue: QueueEntry[], now: number): ResumePoint {
  const entry = queue.find((e) => e.key === answer.activeKey);
  const duration = entry && Number(entry.track.durationMs) > 0 ? Number(entry.track.durationMs) / 1000 : 0;
  const told = Number(answer.position);
  let position = Number.isFinite(told) && told > 0 ? told : 0;
  if (duration > 0) position = Math.min(position, duration);
  const deadline = typeof answer.sleepDeadline === 'number' ? answer.sleepDeadline : null;
  // A timer that ran out while the page was away has stopped the music.
  const expired = deadline !== null && !(deadline > now);
  return {
    key: entry ? entry.key : null,
    position,
    duration,
    playing: answer.playing === true && !expired,
    sleepDeadline: expired ? null : deadline,
    sleepAtEnd: answer.sleepAtEnd === true,
  };
}

let started = false;

/**
 * Once per page, when start-up has finished: takes up the place a lost page left, then keeps
 * handing the place over. Nothing happens outside the shell.
 */
export async function resumeAfterLoss(): Promise<void> {
  const s = shell();
  if (started || !s) return;
  started = true;
  let answer: unknown = null;
  try {
    answer = await s.invoke('shell:page|resume');
  } catch {
    answer = null;
  }
  if (answer !== null && typeof answer === 'object') {
    showNotice(RESTARTED_NOTICE);
    const point = resumePoint(answer as Record<string, unknown>, appStore.getState().queue, Date.now());
    setAppState({ sleepDeadline: point.sleepDeadline, sleepAtEnd: point.sleepAtEnd });
    if (point.key && point.playing) void engine.playKey(point.key, point.position, false, false, true);
    else if (point.key) setAppState({ activeKey: point.key, position: point.position, duration: point.duration });
  }
  // Only now: a page lost again before this point leaves the place it was given.
  let told: Place | null = null;
  const tell = (state: AppState) => {
    const place = placeOf(state);
    if (!placeChanged(place, told)) return;
    told = place;
    s.invoke('shell:page|keep', { place }).catch(() => undefined);
  };
  tell(appStore.getState());
  appStore.subscribe(tell);
}
