// The home view and the downloads view.
import { FolderOpen, Play, Plus, RotateCcw, Search, Trash2, X } from 'lucide-react';
import { useRef } from 'react';
import type { Track } from '../api/types';
import { playTracks } from '../player';
import { appStore, setAppState } from '../store';
import { Cover, IconButton, PageHeading } from './controls';
import { formatSize } from './format';
import { runAction } from './runAction';
import { TrackTable } from './TrackTable';
import { useRowWindow } from './useRowWindow';

export function HomeView({ onAdd }: { onAdd?: (track: Track) => void }) {
  const recent = appStore((s) => s.recent);
  const openSearch = () => setAppState((s) => ({ view: 'search', searchQuery: s.searchSubmittedQuery }));
  return (
    <div className="home-view">
      <section className="home-hero">
        <div className="home-hero-text">
          <h1>Что послушаем?</h1>
          <button type="button" className="primary-button" onClick={openSearch}>
            <Search size={16} aria-hidden="true" />
            Найти музыку
          </button>
        </div>
        <div className="record-sleeve" aria-hidden="true">
          <div className="vinyl" />
          <div className="sleeve">ZVK</div>
        </div>
      </section>
      {recent.length ? (
        <section className="home-section">
          <div className="section-head">
            <h2>Недавно слушали</h2>
            <button type="button" className="text-button" onClick={() => playTracks(recent)}>
              Слушать всё
            </button>
          </div>
          <TrackTable tracks={recent.slice(0, 8)} playbackTracks={recent} onAdd={onAdd} />
        </section>
      ) : (
        <p className="home-empty">Здесь появятся недавно прослушанные треки.</p>
      )}
    </div>
  );
}

export interface DownloadJob {
  id: string;
  track?: Track | null;
  status: string;
  progress?: number;
  bytes?: number;
  error?: string | null;
}

/** Jobs still worth showing: everything but finished and cancelled ones. */
export function visibleJobs(jobs: unknown[]): DownloadJob[] {
  return jobs.filter((job): job is DownloadJob => {
    if (!job || typeof job !== 'object') return false;
    const { id, status } = job as DownloadJob;
    return typeof id === 'string' && status !== 'saved' && status !== 'cancelled';
  });
}

export function jobStatusLine(job: DownloadJob): string {
  if (job.status === 'failed') return job.error || 'Не удалось скачать трек';
  if (job.status === 'queued') return 'Ожидает загрузки';
  return `${Math.round(Number(job.progress) || 0)}% / ${formatSize(job.bytes)}`;
}

export function downloadsSummary(tracks: Track[]): string {
  const bytes = tracks.reduce(
    (sum, t) => sum + (typeof t.bytes === 'number' && Number.isFinite(t.bytes) ? t.bytes : 0),
    0,
  );
  return `${tracks.length} треков / ${formatSize(bytes)}`;
}

function desktopCall(work: (desktop: NonNullable<Window['desktop']>) => Promise<unknown>) {
  return runAction(() => {
    const desktop = window.desktop;
    return desktop ? work(desktop) : undefined;
  });
}

function DownloadJobRow({ job }: { job: DownloadJob }) {
  const progress = Math.min(100, Math.max(0, Number(job.progress) || 0));
  const failed = job.status === 'failed';
  return (
    <li className="download-job-slot" data-row="">
      <div className={failed ? 'download-job failed' : 'download-job'}>
        <Cover item={job.track} />
        <div className="download-job-text">
          <span className="track-title" title={job.track?.title}>
            {job.track?.title ?? ''}
          </span>
          <span className={failed ? 'download-job-status error' : 'download-job-status'}>{jobStatusLine(job)}</span>
          <progress max={100} value={progress} aria-label={`Загрузка ${job.track?.title ?? ''}`} />
        </div>
        {failed ? (
          <>
            <IconButton
              label="Повторить скачивание"
              onClick={() => void desktopCall((d) => d.downloads.add(job.track))}
            >
              <RotateCcw size={16} aria-hidden="true" />
            </IconButton>
            <IconButton label="Удалить" onClick={() => void desktopCall((d) => d.downloads.cancel(job.id))}>
              <Trash2 size={16} aria-hidden="true" />
            </IconButton>
          </>
        ) : (
          <IconButton label="Отменить скачивание" onClick={() => void desktopCall((d) => d.downloads.cancel(job.id))}>
            <X size={16} aria-hidden="true" />
          </IconButton>
        )}
      </div>
    </li>
  );
}

/** The jobs a long download list holds are drawn only where the scroll area shows them. */
function DownloadJobs({ jobs }: { jobs: DownloadJob[] }) {
  const body = useRef<HTMLUListElement>(null);
  const { rows } = useRowWindow(jobs.length, body, '[data-row]');
  return (
    <ul className="download-jobs" aria-label="Загрузки" ref={body}>
      {rows.before > 0 && <li className="download-jobs-space" aria-hidden="true" style={{ height: rows.before }} />}
      {jobs.slice(rows.start, rows.end).map((job) => (
        <DownloadJobRow key={job.id} job={job} />
      ))}
      {rows.after > 0 && <li className="download-jobs-space" aria-hidden="true" style={{ height: rows.after }} />}
    </ul>
  );
}

export function DownloadsView({ onAdd, onImport }: { onAdd?: (track: Track) => void; onImport?: () => unknown }) {
  const offline = appStore((s) => s.offline);
  const jobs = visibleJobs(appStore((s) => s.jobs));
  return (
    <div className="downloads-view">
      <PageHeading
        title="Скачанное"
        description={downloadsSummary(offline)}
        action={
          <button type="button" className="secondary-button" onClick={() => void runAction(() => onImport?.())}>
            <Plus size={16} aria-hidden="true" />
            Добавить файлы
          </button>
        }
      />
      <div className="toolbar">
        <button
          type="button"
          className="primary-button"
          disabled={!offline.length}
          onClick={() => playTracks(offline, 0, 'downloads')}
        >
          <Play size={16} fill="currentColor" aria-hidden="true" />
          Слушать
        </button>
        <button
          type="button"
          className="secondary-button"
          onClick={() => void desktopCall((d) => d.downloads.openFolder())}
        >
          <FolderOpen size={16} aria-hidden="true" />
          Папка с музыкой
        </button>
      </div>
      {jobs.length > 0 && <DownloadJobs jobs={jobs} />}
      <TrackTable
        tracks={offline}
        playbackSource="downloads"
        onAdd={onAdd}
        emptyText="Нет скачанных треков"
        onRemove={(track) => {
          const desktop = window.desktop;
          if (!desktop || typeof track.localId !== 'string') return undefined;
          return desktop.downloads.remove(track.localId);
        }}
      />
    </div>
  );
}
