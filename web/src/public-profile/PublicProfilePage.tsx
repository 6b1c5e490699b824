import { useCallback, useEffect, useState } from 'react';
import { UserRound } from 'lucide-react';
import { AuthDialog, ProfileSetupForm } from '../account';
import { setApiAuthToken } from '../api';
import { appPath, appUrl, basePath, SESSION_KEY, useSmallScreen } from '../frame';
import { PlayerToast } from '../player-ui';
import { startPlayer } from '../player';
import { isProfileIncomplete } from '../search-model';
import { endedSessionState, readStoredSession, reloadLibrary, startApp, writeStoredSession } from '../session';
import { appStore, setAppState } from '../store';
import { CoverUrlRule } from '../tracks';
import { safeImageUrl } from './images';
import { AUTH_EXPIRED_EVENT } from './membership';
import { PlaylistOverlay } from './PlaylistOverlay';
import { ProfileImage } from './ProfileImages';
import { parseProfilePath } from './profilePath';
import { PublicPlayer } from './PublicPlayer';
import { PublicProfileView } from './PublicProfileView';
import './public-profile.css';

// The media controls' artwork takes the same rule as the covers of other people's lists.
startPlayer(safeImageUrl);

/** Signs out on this page only: the service already refused the token. */
export function signOutLocally(): void {
  writeStoredSession(null);
  setApiAuthToken(null);
  setAppState(endedSessionState());
}

// Strict mode mounts twice; the session starts once per page.
let started = false;

function useProfileSession(): void {
  useEffect(() => {
    // A stored session the service refuses also takes this page's queue with it.
    const start = () => {
      const stored = readStoredSession();
      void startApp().then(() => {
        if (stored && !appStore.getState().session) signOutLocally();
      });
    };
    if (!started) {
      started = true;
      start();
    }
    const onStorage = (e: StorageEvent) => {
      if (e.key !== SESSION_KEY) return;
      if (readStoredSession()) start();
      else if (appStore.getState().session) signOutLocally();
    };
    const onFocus = () => {
      if (appStore.getState().session) void reloadLibrary().catch(() => undefined);
    };
    const onExpired = () => {
      signOutLocally();
      setAppState({ modal: 'auth' });
    };
    window.addEventListener('storage', onStorage);
    window.addEventListener('focus', onFocus);
    window.addEventListener(AUTH_EXPIRED_EVENT, onExpired);
    return () => {
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener(AUTH_EXPIRED_EVENT, onExpired);
    };
  }, []);
}

function ProfileHeader() {
  const session = appStore((s) => s.session);
  const user = session?.user;
  return (
    <header className="pp-header">
      <a className="window-brand" href={basePath}>
        <img src={appUrl('icon.png')} alt="" />
        ZVK
      </a>
      {user ? (
        <a className="pp-me" href={appUrl('profile')}>
          {user.avatarUrl ? <ProfileImage url={user.avatarUrl} label="" /> : <UserRound aria-hidden="true" />}
          <span>{user.displayName || user.username || 'Мой профиль'}</span>
        </a>
      ) : (
        <button type="button" className="pp-button" onClick={() => setAppState({ modal: 'auth' })}>
          Войти
        </button>
      )}
    </header>
  );
}

/** The public profile root: "/users/{account}[/playlists/{id}]". */
export function PublicProfilePage() {
  const [path, setPath] = useState(appPath);
  const parsed = parseProfilePath(path);
  const ready = appStore((s) => s.ready);
  const session = appStore((s) => s.session);
  const modal = appStore((s) => s.modal);
  const mobile = useSmallScreen();
  const [askedByPage, setAskedByPage] = useState(false);
  useProfileSession();

  useEffect(() => {
    const onPop = () => setPath(appPath());
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, []);

  const incomplete = !!session && isProfileIncomplete(session.user);
  const token = session && !incomplete ? session.token : null;
  const account = parsed?.account ?? '';

  const onLogin = useCallback(() => {
    setAskedByPage(true);
    setAppState({ modal: 'auth' });
  }, []);
  const onExpired = useCallback(() => signOutLocally(), []);
  const navigate = useCallback(
    (id: string | null) => {
      if (id) {
        window.history.pushState({ zvkPublicPlaylist: true, account }, '', appUrl(`users/${account}/playlists/${id}`));
      } else {
        const state = window.history.state as { zvkPublicPlaylist?: boolean; account?: string } | null;
        if (state?.zvkPublicPlaylist && state.account === account) {
          window.history.back();
          return;
        }
        window.history.replaceState(null, '', appUrl(`users/${account}`));
      }
      setPath(appPath());
    },
    [account],
  );

  if (!parsed) {
    return (
      <div className="public-profile-page">
        <ProfileHeader />
        <main className="pp-main">
          <div className="pp-state pp-not-found">
            <h1>Профиль не найден</h1>
            <p>Проверьте адрес страницы.</p>
          </div>
        </main>
      </div>
    );
  }

  // Covers in other people's lists go through the same address rule as their avatars.
  return (
    <CoverUrlRule.Provider value={safeImageUrl}>
      <div className="public-profile-page">
        <ProfileHeader />
        <main className="pp-main" inert={!!parsed.playlistId}>
          <PublicProfileView
            account={parsed.account}
            mobile={mobile}
            token={token}
            onLogin={onLogin}
            onExpired={onExpired}
            onNavigate={navigate}
          />
        </main>
        {parsed.playlistId && (
          <PlaylistOverlay onClose={() => navigate(null)}>
            <PublicProfileView
              account={parsed.account}
              playlistId={parsed.playlistId}
              mobile={mobile}
              hideHero
              token={token}
              onLogin={onLogin}
              onExpired={onExpired}
              onNavigate={navigate}
            />
          </PlaylistOverlay>
        )}
        <PublicPlayer />
        {ready && modal === 'auth' && !session && (
          <>
            <AuthDialog preserveRoute />
            {askedByPage && (
              <p className="pp-sr-only" role="status">
                Войдите или создайте аккаунт, чтобы слушать музыку.
              </p>
            )}
          </>
        )}
        {ready && incomplete && session && <ProfileSetupForm key={session.user.id} user={session.user} />}
        <PlayerToast />
      </div>
    </CoverUrlRule.Provider>
  );
}
