import { describe, expect, it } from 'vitest';
import {
  axisTickLabel,
  axisValueLabel,
  chartAxisMax,
  chartPoints,
  downsampleSeries,
  formatListenedSpan,
  formatListenedTotal,
  granularityLabel,
  groupByMonth,
  peakPoint,
  periodLabel,
  type SeriesPoint,
} from './format';

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

/** Points of a given length from a local start, so the month boundaries hold in any time zone. */
function series(count: number, lengthMs: number, from = new Date(2026, 0, 1), value = (i: number) => i): SeriesPoint[] {
  return Array.from({ length: count }, (_, i) => ({
    periodStart: new Date(from.getTime() + i * lengthMs).toISOString(),
    periodEnd: new Date(from.getTime() + (i + 1) * lengthMs).toISOString(),
    listenedMs: value(i),
  }));
}

describe('listened time texts', () => {
  it.each([
    [-5, '0 сек', '0 сек'],
    [0, '0 сек', '0 сек'],
    [59_499, '59 сек', '59 сек'],
    [60_000, '1 мин 0 сек', '1 мин'],
    [61_000, '1 мин 1 сек', '1 мин 1 сек'],
    [HOUR, '1 ч 0 мин', '1 ч'],
    [HOUR + 5000, '1 ч 0 мин', '1 ч 5 сек'],
    [27 * HOUR + 3 * MIN, '27 ч 3 мин', '27 ч 3 мин'],
  ])('%s ms', (ms, total, span) => {
    expect(formatListenedTotal(ms)).toBe(total);
    expect(formatListenedSpan(ms)).toBe(span);
  });
});

describe('chart axis', () => {
  it.each([
    [0, '0', ''],
    [300, '1', 'сек'],
    [42_400, '42', 'сек'],
    [90_000, '1,5', 'мин'],
    [30 * MIN, '30', 'мин'],
    [HOUR, '1', 'ч'],
    [5.25 * HOUR, '5,3', 'ч'],
  ])('value %s', (ms, value, unit) => {
    expect(axisValueLabel(ms)).toEqual({ value, unit });
  });

  it.each([
    [1000, 5000],
    [4800, 10_000],
    [28_000, 30_000],
    [29_000, MIN],
    [50 * MIN, HOUR],
    [HOUR, 1.5 * HOUR],
    [11 * HOUR, 12 * HOUR],
    [13 * HOUR, 14 * HOUR],
  ])('largest %s → %s', (largest, want) => {
    expect(chartAxisMax(largest)).toBe(want);
  });
});

describe('points shown', () => {
  it('a year of days becomes at most 13 months, labelled month/yy', () => {
    const days = series(365, DAY, new Date(2025, 11, 15), () => MIN);
    const months = chartPoints('year', days);
    expect(months.length).toBeLessThanOrEqual(13);
    expect(months.reduce((s, p) => s + p.listenedMs, 0)).toBe(365 * MIN);
    expect(axisTickLabel(months[1].periodStart, 'year')).toBe('01/26');
    expect(groupByMonth(days)).toEqual(months);
  });

  it('100 points for all time are joined by fives', () => {
    const points = chartPoints('all', series(100, 30 * DAY));
    expect(points).toHaveLength(20);
    expect(points[0].listenedMs).toBe(0 + 1 + 2 + 3 + 4);
  });

  it('the last group may be shorter', () => {
    const points = downsampleSeries(series(10, HOUR), 4);
    expect(points.map((p) => p.listenedMs)).toEqual([0 + 1 + 2, 3 + 4 + 5, 6 + 7 + 8, 9]);
    expect(downsampleSeries(series(3, HOUR), 4)).toHaveLength(3);
  });

  it('peak is the first largest, none when all are zero', () => {
    const points = series(4, HOUR, undefined, (i) => [5, 9, 9, 1][i]);
    expect(peakPoint(points)).toBe(points[1]);
    expect(peakPoint(series(4, HOUR, undefined, () => 0))).toBeNull();
  });
});

describe('labels', () => {
  it.each([
    ['day', series(1, HOUR), 'По часам'],
    ['week', series(1, DAY), 'По дням'],
    ['three_months', series(1, 3 * DAY), 'По ~3 дням'],
    ['three_months', series(1, DAY), 'По дням'],
    ['year', series(1, 7 * DAY), 'По месяцам'],
    ['all', series(1, 30 * DAY), 'По месяцам'],
    ['all', series(1, 150 * DAY), 'По ~5 месяцам'],
  ] as const)('granularity of %s', (range, points, want) => {
    expect(granularityLabel(range, points)).toBe(want);
  });

  const start = new Date(2026, 2, 7, 9, 0).toISOString();
  const hourLater = new Date(2026, 2, 7, 10, 0).toISOString();
  const monthsLater = new Date(2026, 5, 1).toISOString();
  it.each([
    ['day', start, hourLater, '09:00–10:00', '09:00'],
    ['three_days', start, hourLater, '07.03 · 09:00–10:00', '07.03'],
    ['week', start, hourLater, '7 марта', '07.03'],
    ['year', start, monthsLater, 'март 2026 г.', '03/26'],
    ['all', start, monthsLater, 'март 2026 г. — май 2026 г.', '03/26'],
    ['three_months', start, monthsLater, '07 мар. — 31 мая', '07.03'],
  ] as const)('%s period and tick', (range, from, to, period, tick) => {
    expect(periodLabel(from, to, range)).toBe(period);
    expect(axisTickLabel(from, range)).toBe(tick);
  });

  it('unreadable starts', () => {
    expect(periodLabel('nope', 'nope', 'week')).toBe('Выбранный интервал');
    expect(axisTickLabel('nope', 'week')).toBe('');
    expect(periodLabel(start, 'nope', 'day')).toBe('09:00');
  });
});
