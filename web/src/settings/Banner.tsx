import '../public-profile/public-profile.css';
import { BannerImage } from '../public-profile/ProfileImages';

/** The profile banner at its focus point, drawn by the public pages' own banner. */
export function Banner({ url, x, y, label }: { url: string | null; x: number; y: number; label?: string }) {
  return (
    <div className="settings-banner" role={label ? 'img' : undefined} aria-label={label}>
      <BannerImage url={url} positionX={x} positionY={y} />
    </div>
  );
}
