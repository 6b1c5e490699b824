import { appUrl } from '../frame';

// Public profile root; the public profile work fills this in.
export function PublicProfilePage() {
  return (
    <div className="public-profile-page">
      <header className="pp-header">
        <div className="window-brand">
          <img src={appUrl('icon.png')} alt="" />
          ZVK
        </div>
      </header>
    </div>
  );
}
