import { isUuid } from '../api/client';

export type ListeningEventType = 'play_start' | 'progress' | 'qualified_play' | 'play_complete' | 'skip';

export interface ListeningEvent {
  id: string;
  playbackId: string;
  trackId: string;
  type: ListeningEventType;
  source: string;
  occurredAt: string;
  timezoneOffsetMinutes: number;
  positionMs: number;
  durationMs?: number;
  playedMs: number;
}

export interface Snapshot {
  positionMs: number;
  durationMs: number;
}

export interface ListeningClock {
  now(): number;
  date(): Date;
  uuid(): string;
}

export interface SelectItem {
  ownerId: string | null;
  key: string;
  trackId: string;
  source: string;
  positionMs: number;
  durationMs: number;
}

export type EmitListening = (ownerId: string | null, event: ListeningEvent) => void;

const DAY_MS = 86_400_000;
const MAX_SAMPLE_GAP_MS = 5000;
const SEEK_TOLERANCE_MS = 1000;
const PROGRESS_EVERY_MS = 10_000;
const QUALIFY_MS = 30_000;

export function clampMs(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 0;
  return Math.round(Math.min(DAY_MS, Math.max(0, n)));
}

export const systemClock: ListeningClock = {
  now: () => performance.now(),
  date: () => new Date(),
  uuid: () => crypto.randomUUID(),
};

interface Playback {
  ownerId: string | null;
  key: string;
  trackId: string;
  source: string;
  positionMs: number;
  durationMs: number;
  playbackId: string;
  started: boolean;
  running: boolean;
  qualified: boolean;
  total: number;
  pending: number;
  at: number;
}

/** Watches one playback at a time and reports what was really listened to. */
export class ListeningTracker {
  private active: Playback | null = null;

  constructor(
    private readonly emit: EmitListening,
    private readonly clock: ListeningClock = systemClock,
  ) {}

  get playbackId(): string | null {
    return this.active?.playbackId ?? null;
  }

  select(item: SelectItem, sameEntry = false): void {
    const p = this.active;
    if (sameEntry && p && p.ownerId === item.ownerId && p.key === item.key) {
      this.updateTrack(item.trackId, item.durationMs, item.source);
      this.reset({ positionMs: item.positionMs, durationMs: item.durationMs });
      return;
    }
    this.finish('skip');
    this.active = {
      ownerId: item.ownerId,
      key: item.key,
      trackId: item.trackId,
      source: item.source,
      positionMs: clampMs(item.positionMs),
      durationMs: clampMs(item.durationMs),
      playbackId: this.clock.uuid(),
      started: false,
      running: false,
      qualified: false,
      total: 0,
      pending: 0,
      at: this.clock.now(),
    };
  }

  updateTrack(trackId: string, durationMs: number, source: string): void {
    const p = this.active;
    if (!p) return;
    if (!p.started) {
      p.trackId = trackId;
      p.source = source;
    }
    const duration = clampMs(durationMs);
    if (duration > 0) p.durationMs = duration;
  }

  start(snapshot: Snapshot): void {
    const p = this.active;
    if (!p || !isUuid(p.trackId)) return;
    this.reset(snapshot);
    if (!p.started) {
      p.started = true;
      this.send('play_start', 0);
    }
    p.running = true;
  }

  sample(snapshot: Snapshot, counting = true): void {
    const p = this.active;
    if (!p) return;
    const now = this.clock.now();
    const pos = clampMs(snapshot.positionMs);
    const elapsed = Math.max(0, now - p.at);
    if (p.started && p.running && counting && elapsed <= MAX_SAMPLE_GAP_MS) {
      const advance = Math.max(0, pos - p.positionMs);
      if (advance <= elapsed + SEEK_TOLERANCE_MS) {
        const credit = Math.min(advance, elapsed);
        p.total += credit;
        p.pending += credit;
      }
    }
    p.at = now;
    p.positionMs = pos;
    const duration = clampMs(snapshot.durationMs);
    if (duration > 0) p.durationMs = duration;
    if (p.pending >= PROGRESS_EVERY_MS) this.progress();
    const threshold = p.durationMs > 0 ? Math.min(QUALIFY_MS, p.durationMs / 2) : QUALIFY_MS;
    if (p.started && !p.qualified && p.total >= threshold) {
      this.progress();
      p.qualified = true;
      this.send('qualified_play', 0);
    }
  }

  pause(snapshot: Snapshot): void {
    const p = this.active;
    if (!p) return;
    this.sample(snapshot);
    p.running = false;
    this.progress();
  }

  reset(snapshot: Snapshot): void {
    const p = this.active;
    if (!p) return;
    p.at = this.clock.now();
    p.positionMs = clampMs(snapshot.positionMs);
    p.running = false;
    const duration = clampMs(snapshot.durationMs);
    if (duration > 0) p.durationMs = duration;
  }

  finish(reason: 'ended' | 'skip', snapshot?: Snapshot): void {
    const p = this.active;
    if (!p) return;
    if (snapshot) this.sample(snapshot);
    if (p.started) {
      this.progress();
      const complete =
        reason === 'ended' && p.durationMs > 0 && p.total >= 0.9 * p.durationMs && p.positionMs >= 0.9 * p.durationMs;
      this.send(complete ? 'play_complete' : 'skip', 0);
    }
    this.active = null;
  }

  private progress(): void {
    const p = this.active;
    if (!p || !p.started || p.pending < 1) return;
    const whole = Math.floor(p.pending);
    p.pending -= whole;
    this.send('progress', whole);
  }

  private send(type: ListeningEventType, playedMs: number): void {
    const p = this.active;
    if (!p) return;
    const date = this.clock.date();
    const event: ListeningEvent = {
      id: this.clock.uuid(),
      playbackId: p.playbackId,
      trackId: p.trackId,
      type,
      source: p.source,
      occurredAt: date.toISOString(),
      timezoneOffsetMinutes: -date.getTimezoneOffset(),
      positionMs: p.positionMs,
      playedMs,
    };
    if (p.durationMs > 0) {
      // Keep the documented key order: durationMs before playedMs.
      delete (event as Partial<ListeningEvent>).playedMs;
      event.durationMs = p.durationMs;
      event.playedMs = playedMs;
    }
    this.emit(p.ownerId, event);
  }
}
