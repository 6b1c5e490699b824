import { useEffect } from 'react';
import { AuthDialog, ProfileSetupForm } from '../account';
import { loadSession, TitleBar } from '../frame';
import { isProfileIncomplete } from '../search-model';
import { startPlayer } from '../player';
import { ShareDialog } from '../session';
import { appStore } from '../store';

let started = false;

// The main layout. The views, navigation and player bar arrive with their own work;
// until then the window shows its frame, the account dialogs and the notice line.
export function App() {
  const notice = appStore((s) => s.notice);
  const ready = appStore((s) => s.ready);
  const session = appStore((s) => s.session);
  const modal = appStore((s) => s.modal);

  useEffect(() => {
    if (started) return;
    started = true;
    startPlayer();
    void loadSession().then((session) => session.startApp());
  }, []);

  let content = <h1>ZVK</h1>;
  if (ready && !session) content = <AuthDialog required />;
  else if (ready && session && isProfileIncomplete(session.user)) content = <ProfileSetupForm user={session.user} />;

  return (
    <div className="desktop-shell">
      <TitleBar />
      <nav className="sidebar" aria-label="Навигация" />
      <div className="main-area">
        <div className="content">{content}</div>
      </div>
      <footer className="player-bar" />
      {modal === 'auth' && session && <AuthDialog />}
      <ShareDialog />
      {notice && (
        <div className="toast" role="status">
          {notice}
        </div>
      )}
    </div>
  );
}
