import { safeImageUrl } from '../public-profile/images';

// The profile banner at its focus point. The public profile pages bring the
// shared banner component; until then the settings draw their own.
export function Banner({ url, x, y, label }: { url: string | null; x: number; y: number; label?: string }) {
  const safe = safeImageUrl(url);
  return (
    <div className="settings-banner" role={label ? 'img' : undefined} aria-label={label}>
      {safe && <img src={safe} alt="" style={{ objectPosition: `${x * 100}% ${y * 100}%` }} />}
    </div>
  );
}
