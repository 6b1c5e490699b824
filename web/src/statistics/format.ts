// Texts and the shape of the listening chart: pure functions of a summary.

export type StatisticsRange = 'day' | 'three_days' | 'week' | 'month' | 'three_months' | 'six_months' | 'year' | 'all';

export const RANGES: { range: StatisticsRange; label: string }[] = [
  { range: 'day', label: '24 часа' },
  { range: 'three_days', label: '3 дня' },
  { range: 'week', label: 'Неделя' },
  { range: 'month', label: 'Месяц' },
  { range: 'three_months', label: '3 месяца' },
  { range: 'six_months', label: '6 месяцев' },
  { range: 'year', label: 'Год' },
  { range: 'all', label: 'Всё время' },
];

export interface SeriesPoint {
  periodStart: string;
  periodEnd: string;
  listenedMs: number;
}

export interface ListeningSummary {
  totalListenedMs: number;
  playStarts: number;
  completions: number;
  previousPeriod?: { totalListenedMs: number };
  timeSeries: SeriesPoint[];
}

const LOCALE = 'ru-RU';
const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;

const seconds = (ms: number) => Math.max(0, Math.round(ms / 1000));

export function formatListenedTotal(ms: number): string {
  const s = seconds(ms);
  if (s >= 3600) return `${Math.floor(s / 3600)} ч ${Math.floor((s % 3600) / 60)} мин`;
  if (s >= 60) return `${Math.floor(s / 60)} мин ${s % 60} сек`;
  return `${s} сек`;
}

export function formatListenedSpan(ms: number): string {
  const s = seconds(ms);
  const parts: string[] = [];
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h) parts.push(`${h} ч`);
  if (m) parts.push(`${m} мин`);
  if (s % 60 || parts.length === 0) parts.push(`${s % 60} сек`);
  return parts.join(' ');
}

const oneDecimal = (n: number) => (Math.round(n * 10) / 10).toString().replace('.', ',');

export function axisValueLabel(ms: number): { value: string; unit: string } {
  if (ms <= 0) return { value: '0', unit: '' };
  if (ms < 60_000) return { value: String(Math.max(1, Math.round(ms / 1000))), unit: 'сек' };
  if (ms < HOUR_MS) return { value: oneDecimal(ms / 60_000), unit: 'мин' };
  return { value: oneDecimal(ms / HOUR_MS), unit: 'ч' };
}

const AXIS_STEPS_MS = [
  ...[5, 10, 15, 30].map((s) => s * 1000),
  ...[1, 2, 3, 5, 6, 10, 15, 20, 30, 45].map((m) => m * 60_000),
  ...[1, 1.5, 2, 3, 4, 6, 8, 12].map((h) => h * HOUR_MS),
];

/** A round axis top a little above the largest value. */
export function chartAxisMax(largest: number): number {
  const r = 1.06 * largest;
  return AXIS_STEPS_MS.find((step) => step >= r) ?? Math.ceil(r / HOUR_MS) * HOUR_MS;
}

export function maxChartPoints(range: StatisticsRange): number {
  if (range === 'day') return 24;
  if (range === 'three_days') return 72;
  if (range === 'week') return 8;
  if (range === 'month') return 31;
  return 24;
}

function join(group: SeriesPoint[]): SeriesPoint {
  return {
    periodStart: group[0].periodStart,
    periodEnd: group[group.length - 1].periodEnd,
    listenedMs: group.reduce((sum, p) => sum + p.listenedMs, 0),
  };
}

function monthKey(start: string): string {
  const d = new Date(start);
  return Number.isNaN(d.getTime()) ? start : `${d.getFullYear()}-${d.getMonth()}`;
}

export function groupByMonth(points: SeriesPoint[]): SeriesPoint[] {
  const groups: SeriesPoint[][] = [];
  let key: string | null = null;
  for (const p of points) {
    const k = monthKey(p.periodStart);
    if (k === key) groups[groups.length - 1].push(p);
    else groups.push([p]);
    key = k;
  }
  return groups.map(join);
}

export function downsampleSeries(points: SeriesPoint[], max: number): SeriesPoint[] {
  if (points.length <= max) return points;
  const g = Math.ceil(points.length / max);
  const out: SeriesPoint[] = [];
  for (let i = 0; i < points.length; i += g) out.push(join(points.slice(i, i + g)));
  return out;
}

export function chartPoints(range: StatisticsRange, points: SeriesPoint[]): SeriesPoint[] {
  if (range === 'six_months' || range === 'year') return groupByMonth(points);
  return downsampleSeries(points, maxChartPoints(range));
}

export function granularityLabel(range: StatisticsRange, points: SeriesPoint[]): string {
  const first = points[0];
  const length = first ? Date.parse(first.periodEnd) - Date.parse(first.periodStart) : Number.NaN;
  const d = Math.max(1, Number.isFinite(length) ? Math.round(length / DAY_MS) : 1);
  switch (range) {
    case 'day':
    case 'three_days':
      return 'По часам';
    case 'week':
    case 'month':
      return 'По дням';
    case 'three_months':
      return d > 1 ? `По ~${d} дням` : 'По дням';
    case 'six_months':
    case 'year':
      return 'По месяцам';
    case 'all':
      return d > 45 ? `По ~${Math.max(1, Math.round(d / 30))} месяцам` : 'По месяцам';
  }
}

const fmt = (date: Date, options: Intl.DateTimeFormatOptions) => date.toLocaleString(LOCALE, options);
const time = (date: Date) => fmt(date, { hour: '2-digit', minute: '2-digit' });

function parse(text: string): Date | null {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function axisTickLabel(start: string, range: StatisticsRange): string {
  const d = parse(start);
  if (!d) return '';
  if (range === 'day') return time(d);
  if (range === 'all' || range === 'six_months' || range === 'year')
    return fmt(d, { month: '2-digit', year: '2-digit' }).replace('.', '/');
  return fmt(d, { day: '2-digit', month: '2-digit' });
}

export function periodLabel(start: string, end: string, range: StatisticsRange): string {
  const from = parse(start);
  if (!from) return 'Выбранный интервал';
  const to = parse(end);
  const last = to ? new Date(to.getTime() - 1) : from;
  const lasts = to ? to.getTime() - from.getTime() : 0;
  const monthYear = (d: Date) => fmt(d, { month: 'long', year: 'numeric' });
  switch (range) {
    case 'day':
    case 'three_days': {
      const day = range === 'three_days' ? `${fmt(from, { day: '2-digit', month: '2-digit' })} · ` : '';
      return day + (to ? `${time(from)}–${time(to)}` : time(from));
    }
    case 'six_months':
    case 'year':
      return monthYear(from);
    case 'all': {
      if (lasts <= 45 * DAY_MS) return monthYear(from);
      const short = (d: Date) => fmt(d, { month: 'short', year: 'numeric' });
      return `${short(from)} — ${short(last)}`;
    }
    case 'week':
    case 'month':
      return fmt(from, { day: 'numeric', month: 'long' });
    case 'three_months': {
      if (lasts <= 36 * HOUR_MS) return fmt(from, { day: '2-digit', month: 'long', year: 'numeric' });
      const short = (d: Date) => fmt(d, { day: '2-digit', month: 'short' });
      return `${short(from)} — ${short(last)}`;
    }
  }
}

/** The first point holding the largest value, or null when nothing was listened. */
export function peakPoint(points: SeriesPoint[]): SeriesPoint | null {
  let peak: SeriesPoint | null = null;
  for (const p of points) if (p.listenedMs > (peak?.listenedMs ?? 0)) peak = p;
  return peak;
}
