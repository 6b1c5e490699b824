import { useLayoutEffect, useRef, useState, type PointerEvent } from 'react';
import {
  axisTickLabel,
  axisValueLabel,
  chartAxisMax,
  formatListenedSpan,
  granularityLabel,
  peakPoint,
  periodLabel,
  type SeriesPoint,
  type StatisticsRange,
} from './format';

const HEIGHT = 200;
const TOP = 18;
const BASE = HEIGHT - 30;
const LEFT = 40;
const RIGHT = 12;
const TIP_WIDTH = 168;

function useWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(640);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth || 640));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

function tickIndexes(n: number, narrow: boolean): number[] {
  const fractions = narrow ? [0, 1 / 3, 2 / 3, 1] : [0, 0.25, 0.5, 0.75, 1];
  return [...new Set(fractions.map((f) => Math.round(f * (n - 1))))];
}

export function ListeningChart({ range, points }: { range: StatisticsRange; points: SeriesPoint[] }) {
  const { ref, width } = useWidth();
  const [picked, setPicked] = useState<number | null>(null);
  const w = Math.max(1, width - LEFT - RIGHT);
  const n = points.length;
  const peak = peakPoint(points);
  const max = peak ? chartAxisMax(peak.listenedMs) : 0;
  const line = range === 'day' || range === 'three_days';
  const x = (i: number) => (line ? (n === 1 ? LEFT + w / 2 : LEFT + (w * i) / (n - 1)) : LEFT + (w * (i + 0.5)) / n);
  const y = (v: number) => BASE - (v / max) * (BASE - TOP);

  const pick = (event: PointerEvent<SVGSVGElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const px = event.clientX - box.left - LEFT;
    const i = line ? Math.round((px / w) * (n - 1)) : Math.floor((px / w) * n);
    setPicked(i >= 0 && i < n ? i : null);
  };

  const barWidth = Math.max(1, Math.min(36, (w / Math.max(1, n)) * 0.64));
  const ticks = n ? tickIndexes(n, w < 260) : [];
  const picks = picked !== null ? points[picked] : null;
  const tipX =
    picked !== null ? Math.min(Math.max(x(picked) - TIP_WIDTH / 2, LEFT), LEFT + w - Math.min(TIP_WIDTH, w)) : 0;

  return (
    <div className="listening-chart" ref={ref}>
      <div className="chart-head">
        <span>{granularityLabel(range, points)}</span>
        {peak && (
          <span className="chart-peak">
            Пик · {periodLabel(peak.periodStart, peak.periodEnd, range)} · <b>{formatListenedSpan(peak.listenedMs)}</b>
          </span>
        )}
      </div>
      {!peak ? (
        <p className="chart-empty">Пока нет прослушиваний за этот период</p>
      ) : (
        <div className="chart-plot">
          <svg
            role="img"
            aria-label="График времени прослушивания"
            width={width}
            height={HEIGHT}
            onPointerMove={pick}
            onPointerDown={pick}
            onPointerLeave={() => setPicked(null)}
          >
            <defs>
              <linearGradient id="listening-fill" x1="0" x2="0" y1="0" y2="1">
                <stop offset="0%" stopColor="var(--accent)" stopOpacity="0.35" />
                <stop offset="100%" stopColor="var(--accent)" stopOpacity="0" />
              </linearGradient>
            </defs>
            {[max, max / 2, 0].map((v) => {
              const label = axisValueLabel(v);
              const at = v === 0 ? BASE : y(v);
              return (
                <g key={v} className="chart-axis">
                  <line x1={LEFT} x2={LEFT + w} y1={at} y2={at} />
                  <text x={32} y={at} textAnchor="end">
                    {label.value}
                    {label.unit && (
                      <tspan x={32} dy="1.1em">
                        {label.unit}
                      </tspan>
                    )}
                  </text>
                </g>
              );
            })}
            {ticks.map((i, k) => (
              <g key={i} className="chart-tick">
                {k > 0 && k < ticks.length - 1 && <line x1={x(i)} x2={x(i)} y1={TOP} y2={BASE} strokeDasharray="2 3" />}
                <text x={x(i)} y={BASE + 22} textAnchor="middle">
                  {axisTickLabel(points[i].periodStart, range)}
                </text>
              </g>
            ))}
            {picked !== null && !line && (
              <rect className="chart-slot" x={LEFT + (w * picked) / n} y={TOP} width={w / n} height={BASE - TOP} />
            )}
            {line ? (
              <>
                <path
                  className="chart-area"
                  fill="url(#listening-fill)"
                  d={`M${x(0)},${BASE} ${points.map((p, i) => `L${x(i)},${y(p.listenedMs)}`).join(' ')} L${x(n - 1)},${BASE} Z`}
                />
                <polyline
                  className="chart-line"
                  fill="none"
                  points={points.map((p, i) => `${x(i)},${y(p.listenedMs)}`).join(' ')}
                />
              </>
            ) : (
              points.map((p, i) => {
                if (p.listenedMs <= 0) return null;
                const h = Math.max(2, BASE - y(p.listenedMs));
                const r = Math.min(3, barWidth / 2, h / 2);
                const left = x(i) - barWidth / 2;
                const top = BASE - h;
                return (
                  <path
                    key={p.periodStart}
                    className="chart-bar"
                    d={`M${left},${BASE} V${top + r} Q${left},${top} ${left + r},${top} H${left + barWidth - r} Q${left + barWidth},${top} ${left + barWidth},${top + r} V${BASE} Z`}
                  />
                );
              })
            )}
            {picked !== null && (
              <>
                <line className="chart-pick" x1={x(picked)} x2={x(picked)} y1={TOP} y2={BASE} strokeDasharray="4 3" />
                {line && picks && <circle className="chart-dot" cx={x(picked)} cy={y(picks.listenedMs)} r={4} />}
              </>
            )}
          </svg>
          {picks && (
            <div className="chart-tip" style={{ left: tipX, width: Math.min(TIP_WIDTH, w) }}>
              <span>{periodLabel(picks.periodStart, picks.periodEnd, range)}</span>
              <b>{formatListenedSpan(picks.listenedMs)}</b>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
