import { useEffect, useMemo, useState } from 'react';
import { getListeningPeriodSummary } from '../api';
import { errorText } from '../frame';
import { readStored, writeStored } from '../store';
import { LoadingLine } from '../tracks';
import { chartPoints, formatListenedTotal, RANGES, type ListeningSummary, type StatisticsRange } from './format';
import { ListeningChart } from './ListeningChart';
import { createSummaryPoller, type SummaryState } from './poller';

const CHART_KEY = 'statistics.chart';
const count = (n: number) => n.toLocaleString('ru-RU');

function useSummary(range: StatisticsRange, attempt: number): SummaryState {
  const [state, setState] = useState<SummaryState>({ summary: null, error: null });
  useEffect(() => {
    const poller = createSummaryPoller({
      load: (r, signal) => getListeningPeriodSummary(r, signal),
      onState: (patch) => setState((s) => ({ ...s, ...patch })),
      visible: () => document.visibilityState === 'visible',
      errorText,
      setInterval: (fn, ms) => window.setInterval(fn, ms),
      clearInterval: (h) => window.clearInterval(h as number),
    });
    poller.start(range);
    return () => poller.stop();
  }, [range, attempt]);
  return state;
}

export function StatisticsPanel() {
  const [range, setRange] = useState<StatisticsRange>('week');
  const [attempt, setAttempt] = useState(0);
  const [chart, setChart] = useState(() => readStored<boolean>(CHART_KEY, true) !== false);
  const { summary, error } = useSummary(range, attempt);
  const data = summary as ListeningSummary | null;
  const points = useMemo(() => (data ? chartPoints(range, data.timeSeries ?? []) : []), [data, range]);

  return (
    <div className="statistics-panel">
      <p className="settings-hint">Ваша история прослушивания на всех устройствах.</p>
      <div className="segmented statistics-ranges" role="group" aria-label="Период">
        {RANGES.map((r) => (
          <button
            key={r.range}
            type="button"
            className={r.range === range ? 'selected' : undefined}
            aria-pressed={r.range === range}
            onClick={() => setRange(r.range)}
          >
            {r.label}
          </button>
        ))}
      </div>
      {error && (
        <p className="form-error" role="alert">
          {error}{' '}
          <button type="button" className="text-button" onClick={() => setAttempt((a) => a + 1)}>
            Повторить
          </button>
        </p>
      )}
      {!data && !error && <LoadingLine />}
      {data && (
        <>
          <div className="statistics-figures">
            <div className="statistics-figure" data-figure="time">
              <span>Время прослушивания</span>
              <strong>{formatListenedTotal(data.totalListenedMs)}</strong>
              {data.previousPeriod && (
                <small>Предыдущий период: {formatListenedTotal(data.previousPeriod.totalListenedMs)}</small>
              )}
            </div>
            <div className="statistics-figure" data-figure="starts">
              <span>Включено треков</span>
              <strong>{count(data.playStarts)}</strong>
            </div>
            <div className="statistics-figure" data-figure="completions">
              <span>Дослушано до конца</span>
              <strong>{count(data.completions)}</strong>
            </div>
          </div>
          <label className="settings-check">
            <input
              type="checkbox"
              checked={chart}
              onChange={(e) => {
                setChart(e.target.checked);
                writeStored(CHART_KEY, e.target.checked);
              }}
            />
            Показывать график
          </label>
          {chart && <ListeningChart range={range} points={points} />}
          <details className="statistics-note">
            <summary>Как считаются показатели</summary>
            Время прослушивания — суммарное время, которое вы слушали музыку. Включено треков — количество запусков.
            Дослушано до конца — треки, в которых прослушано не менее 90% длительности.
          </details>
        </>
      )}
    </div>
  );
}
