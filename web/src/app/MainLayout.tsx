import './app.css';
import { useRef, useState, type ReactNode } from 'react';
import { AuthDialog, ProfileSetupForm } from '../account';
import { TitleBar } from '../frame';
import { isCollapsedNav, LyricsPanel, PlayerBar, PlayerToast, RightPanel, usePanelWidths } from '../player-ui';
import { isProfileIncomplete } from '../search-model';
import { appStore, setAppState } from '../store';
import { FullScreenLyrics } from './FullScreenLyrics';
import { LayoutContent } from './LayoutContent';
import { LayoutDialogs } from './LayoutDialogs';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
import { useLayoutDialogs } from './useLayoutDialogs';
import { useLayoutKeys } from './useLayoutKeys';
import { useRouteLoad } from './useRouteLoad';
import { useRoutePlace } from './useRoutePlace';
import { useStartup } from './useStartup';
import { useLibraryReload } from './useTimers';

/** The signed-in page: navigation, the route's view, the player and their dialogs; else sign-in. */
export function MainLayout() {
  const ready = appStore((s) => s.ready);
  const session = appStore((s) => s.session);
  const view = appStore((s) => s.view);
  const panel = appStore((s) => s.panel);
  const lyricsFull = appStore((s) => s.lyricsFull);
  const hiddenInTray = appStore((s) => s.hiddenInTray);

  const userId = session?.user.id ?? null;
  const incomplete = !!session && isProfileIncomplete(session.user);
  const active = ready && !!session && !incomplete;

  const widths = usePanelWidths();
  const content = useRef<HTMLDivElement>(null);
  const route = useRouteLoad(active, userId);
  const [filter, setFilter] = useRoutePlace(content, route);
  const dialogs = useLayoutDialogs();
  const [busy, setBusy] = useState(false);
  useStartup();
  useLibraryReload();
  useLayoutKeys(active);

  if (!active) {
    let inner: ReactNode = (
      <p className="loading" role="status">
        загрузка...
      </p>
    );
    if (ready && session) inner = <ProfileSetupForm key={session.user.id} user={session.user} />;
    else if (ready) inner = <AuthDialog required />;
    return (
      <div className="desktop-shell sign-in-frame">
        <TitleBar />
        <div className="main-area sign-in-area">
          <div className="content">{inner}</div>
        </div>
        <PlayerToast />
      </div>
    );
  }

  // Hidden in the tray nothing is drawn: the views, panels and artwork go, and the
  // dialogs stay with what the listener typed. Showing the window builds them again.
  if (hiddenInTray) {
    return (
      <div className="desktop-shell hidden-in-tray">
        <LayoutDialogs dialogs={dialogs} route={route} />
      </div>
    );
  }

  const user = session!.user;
  const classes = ['desktop-shell'];
  if (panel) classes.push('with-panel');
  if (isCollapsedNav(widths.navWidth)) classes.push('nav-collapsed');

  return (
    <div className={classes.join(' ')}>
      <TitleBar />
      <Sidebar
        user={user}
        navWidth={widths.navWidth}
        setNavWidth={widths.setNavWidth}
        shownPlaylistId={route.shownPlaylistId}
        onCreatePlaylist={dialogs.createPlaylist}
        onOpenPlaylist={route.openPlaylist}
      />
      <div className="main-area">
        <TopBar />
        <div className="content" ref={content} key={view}>
          <LayoutContent
            user={user}
            route={route}
            dialogs={dialogs}
            filter={filter}
            onFilter={setFilter}
            busy={busy}
            setBusy={setBusy}
          />
        </div>
      </div>
      {panel && (
        <RightPanel
          width={widths.queueWidth}
          onWidthChange={widths.setQueueWidth}
          onAdd={dialogs.onAdd}
          lyrics={<LyricsPanel />}
          onSaveQueue={() => dialogs.setSaveQueueOpen(true)}
          onLyricsFull={() => setAppState({ lyricsFull: true })}
        />
      )}
      <PlayerBar onAdd={dialogs.onAdd} />
      {lyricsFull && <FullScreenLyrics />}
      <PlayerToast />
      <LayoutDialogs dialogs={dialogs} route={route} />
    </div>
  );
}
