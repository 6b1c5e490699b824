import { useState } from 'react';
import { Music } from 'lucide-react';
import { bannerFallbackUrl, bannerPercent, safeImageUrl } from './images';

/** An avatar or cover through the address rules; a note icon when missing or broken. */
export function ProfileImage({ url, label, className }: { url: unknown; label: string; className?: string }) {
  const safe = safeImageUrl(url);
  const [failed, setFailed] = useState<string | null>(null);
  const classes = `profile-image${className ? ` ${className}` : ''}`;
  if (!safe || failed === safe) {
    return (
      <div className={`${classes} profile-image-empty`} role="img" aria-label={label}>
        <Music aria-hidden="true" />
      </div>
    );
  }
  return (
    <div className={classes}>
      <img src={safe} alt={label} loading="lazy" onError={() => setFailed(safe)} />
    </div>
  );
}

export interface BannerProps {
  url: unknown;
  positionX?: unknown;
  positionY?: unknown;
  /** Keeps the image invisible until it has loaded (the settings page's form). */
  hideUntilLoaded?: boolean;
}

type BannerStage = 'first' | 'second' | 'failed';

/** The banner with its loading states: the upload, its "profile-media/" copy once, then a retry button. */
export function BannerImage({ url, positionX, positionY, hideUntilLoaded = true }: BannerProps) {
  const first = safeImageUrl(url);
  const second = first ? bannerFallbackUrl(first) : null;
  // The state belongs to one address; a new address starts again.
  const [state, setState] = useState<{ url: string | null; stage: BannerStage; attempt: number; loaded: boolean }>({
    url: first,
    stage: 'first',
    attempt: 0,
    loaded: false,
  });
  const current =
    state.url === first ? state : { url: first, stage: 'first' as BannerStage, attempt: 0, loaded: false };
  if (!first) return null;
  if (current.stage === 'failed') {
    return (
      <div className="profile-banner profile-banner-failed">
        <button
          type="button"
          className="banner-retry"
          onClick={() => setState({ url: first, stage: 'first', attempt: current.attempt + 1, loaded: false })}
        >
          Не удалось загрузить баннер · Повторить
        </button>
      </div>
    );
  }
  const src = current.stage === 'second' && second ? second : first;
  const onError = () =>
    setState({ ...current, stage: current.stage === 'first' && second ? 'second' : 'failed', loaded: false });
  return (
    <div className="profile-banner">
      <img
        key={`${src}#${current.attempt}`}
        src={src}
        alt="Баннер профиля"
        referrerPolicy="no-referrer"
        decoding="async"
        style={{
          objectPosition: `${bannerPercent(positionX)} ${bannerPercent(positionY)}`,
          opacity: hideUntilLoaded && !current.loaded ? 0 : 1,
        }}
        onLoad={() => setState({ ...current, loaded: true })}
        onError={onError}
      />
    </div>
  );
}

/** The profile page's banner: shown at once, nothing without a usable address. */
export function ProfileBanner(props: Omit<BannerProps, 'hideUntilLoaded'>) {
  return <BannerImage {...props} hideUntilLoaded={false} />;
}
