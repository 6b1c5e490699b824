import { Suspense, lazy } from 'react';
import { DesktopOnlyNotice } from '../frame/DesktopOnlyNotice';
import { ErrorBoundary } from '../frame/ErrorBoundary';
import { TitleBar } from '../frame/TitleBar';
import { appPath } from '../frame/env';
import { isPublicProfilePath, isSharePath } from '../frame/paths';
import { queueKeeperReady } from '../frame/keptQueue';
import { valueKeeperReady } from '../frame/keptValues';
import { sessionBridgeReady } from '../frame/sessionToken';

// Every root reads the session, the play queue and the saved values: each waits for the
// token and what the native side kept behind the loading state.
const bridgesReady = () => Promise.all([sessionBridgeReady(), queueKeeperReady(), valueKeeperReady()]);

const MainRoot = lazy(async () => {
  await bridgesReady();
  const { App } = await import('../app/App');
  const { startRouting } = await import('../routing');
  startRouting();
  const { startDiscord } = await import('../discord');
  startDiscord();
  return { default: App };
});

const ShareRoot = lazy(async () => {
  await bridgesReady();
  return { default: (await import('../share/SharePage')).SharePage };
});

const PublicProfileRoot = lazy(async () => {
  await bridgesReady();
  return { default: (await import('../public-profile/PublicProfilePage')).PublicProfilePage };
});

export function Root() {
  const path = appPath();
  const profile = isPublicProfilePath(path);
  const share = !profile && isSharePath(path);
  let content;
  if (profile) content = <PublicProfileRoot />;
  else if (share) content = <ShareRoot />;
  else
    content = (
      <DesktopOnlyNotice>
        <MainRoot />
      </DesktopOnlyNotice>
    );
  return (
    <ErrorBoundary>
      <Suspense
        fallback={
          <>
            {window.desktop && (profile || share ? <TitleBar floating controlsOnly /> : <TitleBar />)}
            <div className="loading" role="status">
              Загрузка…
            </div>
          </>
        }
      >
        {(profile || share) && window.desktop && <TitleBar floating controlsOnly />}
        {content}
      </Suspense>
    </ErrorBoundary>
  );
}
