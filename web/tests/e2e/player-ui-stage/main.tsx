import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import * as api from '../../../src/api';
import { importLocalAudio } from '../../../src/app/importLocalAudio';
import type { Track } from '../../../src/api/types';
import { startDesktopBridge } from '../../../src/boot';
import { TitleBar } from '../../../src/frame';
import * as player from '../../../src/player';
import {
  AddToPlaylistDialog,
  EqualizerDialog,
  PanelResizer,
  PlayerBar,
  PlayerToast,
  PlaylistEditor,
  RightPanel,
  SleepTimerDialog,
  usePanelWidths,
} from '../../../src/player-ui';
import * as session from '../../../src/session';
import * as store from '../../../src/store';
import { DownloadsView, HomeView, PageHeading, TrackTable } from '../../../src/tracks';
import { SavedQueuesList } from '../../../src/player-ui';
import '../../../src/styles/base.css';

const { appStore, setAppState } = store;

type StageView = 'home' | 'liked' | 'downloads' | 'queues';
const VIEWS: Array<[StageView, string]> = [
  ['home', 'Главная'],
  ['liked', 'Любимое'],
  ['downloads', 'Скачанное'],
  ['queues', 'Очереди'],
];

function Stage() {
  const ready = appStore((s) => s.ready);
  const signedIn = appStore((s) => !!s.session);
  const panel = appStore((s) => s.panel);
  const modal = appStore((s) => s.modal);
  const liked = appStore((s) => s.liked);
  const widths = usePanelWidths();
  const [view, setView] = useState<StageView>('liked');
  const [addTrack, setAddTrack] = useState<Track | null>(null);
  const [editing, setEditing] = useState(false);

  useEffect(() => {
    player.startPlayer();
    void session.startApp();
  }, []);

  if (!ready) return <p className="loading">загрузка...</p>;
  if (!signedIn) return <p className="loading">Нет входа</p>;

  const onAdd = (track: Track) => {
    if (session.requireSession()) setAddTrack(track);
  };
  const classes = ['desktop-shell'];
  if (panel) classes.push('with-panel');
  if (widths.navWidth <= 100) classes.push('nav-collapsed');

  return (
    <div className={classes.join(' ')}>
      <TitleBar />
      <nav className="sidebar" aria-label="Навигация">
        <PanelResizer side="left" value={widths.navWidth} onChange={widths.setNavWidth} />
        {VIEWS.map(([id, label]) => (
          <button
            key={id}
            type="button"
            className={view === id ? 'nav-item active' : 'nav-item'}
            onClick={() => setView(id)}
          >
            <span className="nav-label">{label}</span>
          </button>
        ))}
        <button type="button" className="nav-item" onClick={() => setEditing(true)}>
          <span className="nav-label">Новый плейлист</span>
        </button>
      </nav>
      <div className="main-area">
        <div className="content">
          {view === 'home' && <HomeView onAdd={onAdd} />}
          {view === 'liked' && (
            <>
              <PageHeading title="Любимое" />
              <TrackTable tracks={liked} onAdd={onAdd} toggleActive />
            </>
          )}
          {view === 'downloads' && <DownloadsView onAdd={onAdd} onImport={importLocalAudio} />}
          {view === 'queues' && <SavedQueuesList onAdd={onAdd} />}
        </div>
      </div>
      <RightPanel
        width={widths.queueWidth}
        onWidthChange={widths.setQueueWidth}
        onAdd={onAdd}
        lyrics={<p className="loading">Текст</p>}
      />
      <PlayerBar onAdd={onAdd} />
      <PlayerToast />
      {modal === 'eq' && <EqualizerDialog />}
      {modal === 'sleep' && <SleepTimerDialog />}
      {addTrack && !editing && (
        <AddToPlaylistDialog track={addTrack} onClose={() => setAddTrack(null)} onCreate={() => setEditing(true)} />
      )}
      {editing && <PlaylistEditor onClose={() => setEditing(false)} onSaved={() => undefined} />}
      <session.ShareDialog />
    </div>
  );
}

const shell = window.__ZVK__;
if (shell) startDesktopBridge(shell);

async function signIn(login: string, password: string) {
  const answer = await api.login({ login, password });
  await session.completeSignIn(answer as never);
}

Object.assign(window, { __stage: { api, player: player.player, session, store, signIn, setAppState } });
createRoot(document.getElementById('root')!).render(<Stage />);
